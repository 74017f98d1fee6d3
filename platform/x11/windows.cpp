/*
 * Answers questions about windows and monitors by asking the X server through a Connection. Nearly
 * everything known about a window passes through read_property, which copies a property out of
 * Xlib's memory, and read_window, which combines attributes, position and properties into one
 * record. Listing takes its ids from the window manager's property or the root's children and
 * reads them one at a time. The refresh rate reuses the window's geometry to pick a monitor. No
 * state is kept between calls, so each answer is a snapshot, and a window may vanish between two
 * requests.
 */
#include "platform/x11/windows.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

#include "common/unicode.hpp"

#undef Status  // Xlib's; ours is tandor::Status

namespace tandor::x11 {
namespace {

constexpr int kFallbackRefreshHz = 60;

Atom atom(const Connection& c, const char* name) { return XInternAtom(c.display(), name, False); }

// At most one of the vectors is filled, chosen by `format`; a 16-bit property leaves both empty.
// Callers therefore check the format and emptiness before touching an item.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes{};  // format 8
  std::vector<unsigned long> items{};  // format 32 (Xlib hands them over as longs)
};

std::optional<Property> read_property(const Connection& c, WindowId window, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int status = Success;
  bool ok = c.checked([&] {
    // The length is counted in 32-bit units and set huge so that one request takes the whole
    // property; `after` is not consulted for a remainder.
    status = XGetWindowProperty(c.display(), window, name, 0, LONG_MAX / 4, False, AnyPropertyType, &type,
                                &format, &count, &after, &data);
  });
  // A missing property is no error to X: the call succeeds and reports type None.
  if (!ok || status != Success || type == None) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  Property p;
  p.type = type;
  p.format = format;
  if (format == 8) {
    p.bytes.assign(data, data + count);
  } else if (format == 32) {
    // Format 32 items arrive as unsigned longs, 8 bytes each on 64-bit Linux, so `count` must step
    // over longs and not over 4-byte values.
    auto* longs = reinterpret_cast<unsigned long*>(data);
    p.items.assign(longs, longs + count);
  }
  XFree(data);
  return p;
}

// Latin-1 bytes equal the first 256 code points, so each byte is appended as one: 0xE9 becomes the
// two bytes C3 A9.
std::string from_latin1(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char b : bytes) unicode::append_utf8(out, b);
  return out;
}

// Keeps well-formed sequences and turns every other byte into U+FFFD.
std::string well_formed(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    if (unicode::decode_next(text, pos)) {
      out.append(text.substr(start, pos - start));
    } else {
      unicode::append_utf8(out, 0xFFFD);
      // Resumes one byte after the failed start, wherever decoding stopped, so a valid character
      // behind a broken sequence survives: E2 82 41 gives two U+FFFD and then "A".
      pos = start + 1;
    }
  }
  return out;
}

// Prefers the UTF-8 _NET_WM_NAME. When that is absent, empty or of another type, WM_NAME is
// decoded according to its own type.
std::string read_title(const Connection& c, WindowId window) {
  Atom utf8 = atom(c, "UTF8_STRING");
  if (auto name = read_property(c, window, atom(c, "_NET_WM_NAME")); name && name->format == 8 && name->type == utf8) {
    if (!name->bytes.empty()) return well_formed({reinterpret_cast<const char*>(name->bytes.data()), name->bytes.size()});
  }
  auto name = read_property(c, window, XA_WM_NAME);
  if (!name || name->format != 8 || name->bytes.empty()) return {};
  if (name->type == XA_STRING) return from_latin1(name->bytes);
  if (name->type == utf8) return well_formed({reinterpret_cast<const char*>(name->bytes.data()), name->bytes.size()});
  // COMPOUND_TEXT and other encodings: let Xlib convert.
  XTextProperty text{name->bytes.data(), name->type, 8, name->bytes.size()};
  char** list = nullptr;
  int n = 0;
  std::string out;
  // A positive result counts characters that could not be converted, so `>= Success` accepts a
  // partial conversion; only negative codes are failures.
  if (Xutf8TextPropertyToTextList(c.display(), &text, &list, &n) >= Success && list != nullptr) {
    for (int i = 0; i < n; ++i) out += list[i];
    XFreeStringList(list);
  }
  return well_formed(out);
}

// Only failing attributes make the window count as gone. A later request that fails leaves its
// field at the default, so a record can be partly filled.
std::optional<TopLevelWindow> read_window(const Connection& c, WindowId window) {
  XWindowAttributes attributes{};
  int status = 0;
  if (!c.checked([&] { status = XGetWindowAttributes(c.display(), window, &attributes); }) || status == 0) {
    return std::nullopt;
  }
  TopLevelWindow w;
  w.id = window;
  w.viewable = attributes.map_state == IsViewable;
  w.override_redirect = attributes.override_redirect != False;
  w.geometry.width = attributes.width;
  w.geometry.height = attributes.height;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  // Maps the window's own origin to root coordinates. The position in `attributes` is relative to
  // the parent, which is often a window manager's frame.
  if (c.checked([&] { XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &x, &y, &child); })) {
    w.geometry.x = x;
    w.geometry.y = y;
  }
  w.title = read_title(c, window);
  if (auto pid = window_pid(c, window)) {
    w.pid = *pid;
  }
  if (auto owner = read_property(c, window, XA_WM_TRANSIENT_FOR); owner && owner->format == 32 && !owner->items.empty()) {
    w.transient = true;
  }
  if (auto types = read_property(c, window, atom(c, "_NET_WM_WINDOW_TYPE")); types && types->format == 32 && !types->items.empty()) {
    Atom normal = atom(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    // NORMAL may stand anywhere in the list, since clients can name several types. Without the
    // property the default of true remains.
    w.normal_type = std::find(types->items.begin(), types->items.end(), normal) != types->items.end();
  }
  return w;
}

std::vector<WindowId> client_windows(const Connection& c) {
  // Stacking lists and query trees are bottom to top; callers want the topmost first.
  for (const char* list : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
    // The first list of the right type wins even if it is empty; the caller then falls back to the
    // root's children.
    if (auto p = read_property(c, c.root(), atom(c, list)); p && p->format == 32 && p->type == XA_WINDOW) {
      std::vector<WindowId> ids(p->items.begin(), p->items.end());
      std::reverse(ids.begin(), ids.end());
      return ids;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<TopLevelWindow>> list_top_level_windows(const Connection& c) {
  std::vector<WindowId> ids = client_windows(c);
  if (ids.empty()) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(c.display(), c.root(), &root, &parent, &children, &count) == 0) {
      return fail("could not list the windows of the X display");
    }
    ids.assign(children, children + count);
    if (children != nullptr) XFree(children);
    std::reverse(ids.begin(), ids.end());
  }
  std::vector<TopLevelWindow> windows;
  windows.reserve(ids.size());
  for (WindowId id : ids) {
    if (auto w = read_window(c, id)) windows.push_back(std::move(*w));
  }
  return windows;
}

Geometry root_geometry(const Connection& c) {
  int screen = DefaultScreen(c.display());
  return Geometry{0, 0, DisplayWidth(c.display(), screen), DisplayHeight(c.display(), screen)};
}

Result<Geometry> window_geometry(const Connection& c, WindowId window) {
  auto w = read_window(c, window);
  if (!w) return fail("window " + std::to_string(window) + " does not exist");
  return w->geometry;
}

int refresh_rate_hz(const Connection& c, std::optional<WindowId> window) {
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(c.display(), &event_base, &error_base)) return kFallbackRefreshHz;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(c.display(), c.root());
  if (resources == nullptr) return kFallbackRefreshHz;

  std::optional<std::pair<int, int>> point;
  if (window) {
    // The centre decides: a window at x 1900 that is 200 wide gives 2000, on a monitor starting at
    // 1920. If the window cannot be read, `point` stays empty and the primary monitor is used.
    if (auto g = window_geometry(c, *window)) point = std::pair{g->x + g->width / 2, g->y + g->height / 2};
  }
  RRCrtc wanted = 0;
  if (!point) {
    RROutput primary = XRRGetOutputPrimary(c.display(), c.root());
    if (primary != 0) {
      if (XRROutputInfo* output = XRRGetOutputInfo(c.display(), resources, primary)) {
        wanted = output->crtc;
        XRRFreeOutputInfo(output);
      }
    }
  }

  int hz = kFallbackRefreshHz;
  bool found = false;
  for (int i = 0; i < resources->ncrtc && !found; ++i) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(c.display(), resources, resources->crtcs[i]);
    if (crtc == nullptr) continue;
    bool active = crtc->mode != None;
    bool matches = false;
    if (active) {
      if (point) {
        // The far edges are exclusive, so a monitor 1920 wide at x 0 ends at 1919 and its
        // right-hand neighbour does not match as well.
        matches = point->first >= crtc->x && point->first < crtc->x + static_cast<int>(crtc->width) &&
                  point->second >= crtc->y && point->second < crtc->y + static_cast<int>(crtc->height);
      } else {
        // With no primary output, or one without a CRTC, `wanted` is 0 and the first active CRTC
        // is taken.
        matches = wanted == 0 || wanted == resources->crtcs[i];
      }
    }
    if (matches) {
      // The CRTC holds only the mode's id; the timings are in the shared table of modes.
      for (int m = 0; m < resources->nmode; ++m) {
        const XRRModeInfo& mode = resources->modes[m];
        if (mode.id != crtc->mode) continue;
        hz = refresh_rate_from_mode(mode.dotClock, mode.hTotal, mode.vTotal);
      }
      found = true;
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(resources);
  return hz;
}

bool is_xwayland(const Connection& c) {
  // Xwayland 23.1 and later announce themselves with an extension of that name; older ones, Debian
  // 12's among them, only by their RandR outputs, which every Xwayland names XWAYLAND0, XWAYLAND1...
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  if (XQueryExtension(c.display(), "XWAYLAND", &opcode, &event_base, &error_base)) return true;
  if (!XRRQueryExtension(c.display(), &event_base, &error_base)) return false;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(c.display(), c.root());
  if (resources == nullptr) return false;
  bool found = false;
  for (int i = 0; i < resources->noutput && !found; ++i) {
    if (XRROutputInfo* output = XRRGetOutputInfo(c.display(), resources, resources->outputs[i])) {
      found = std::string_view(output->name, static_cast<std::size_t>(output->nameLen)).starts_with("XWAYLAND");
      XRRFreeOutputInfo(output);
    }
  }
  XRRFreeScreenResources(resources);
  return found;
}

// Divides pixels per second by pixels per frame, blanking included: 148500000 / (2200 * 1125) is
// 60. Zero totals are caught before the division.
int refresh_rate_from_mode(unsigned long dot_clock, unsigned int h_total, unsigned int v_total) {
  double pixels = static_cast<double>(h_total) * static_cast<double>(v_total);
  if (pixels <= 0) return kFallbackRefreshHz;
  auto hz = std::lround(static_cast<double>(dot_clock) / pixels);
  return hz >= 2 ? static_cast<int>(hz) : kFallbackRefreshHz;
}

Status request_redraw(const Connection& c, WindowId window) {
  // A sent exposure, not XClearArea: the server would first erase the window to its background,
  // which the user sees flicker whenever the idle redraw runs.
  XWindowAttributes attributes{};
  int status = 0;
  bool sent = c.checked([&] {
    status = XGetWindowAttributes(c.display(), window, &attributes);
    // Leaves only the lambda; the zero status is turned into the failure below.
    if (status == 0) return;
    XEvent event{};
    event.xexpose.type = Expose;
    event.xexpose.window = window;
    event.xexpose.width = attributes.width;
    event.xexpose.height = attributes.height;
    // The zeroed x, y and count make this one exposure cover the window from its corner, with no
    // more to follow.
    XSendEvent(c.display(), window, False, ExposureMask, &event);
  });
  if (!sent || status == 0) return fail("could not redraw window " + std::to_string(window));
  return {};
}

std::optional<std::uint32_t> window_pid(const Connection& connection, WindowId window) {
  auto pid = read_property(connection, window, atom(connection, "_NET_WM_PID"));
  if (!pid || pid->format != 32 || pid->items.empty()) return std::nullopt;
  return static_cast<std::uint32_t>(pid->items.front());
}

std::string process_image_name(std::uint32_t pid) {
  if (pid == 0) return {};
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  // readlink writes no terminator, so the returned length sets the string's size.
  ssize_t n = readlink(link.c_str(), target.data(), target.size());
  if (n <= 0) return {};
  target.resize(static_cast<std::size_t>(n));
  // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole target.
  return well_formed(target.substr(target.rfind('/') + 1));
}

}  // namespace tandor::x11
