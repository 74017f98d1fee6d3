/*
 * Wraps the Xlib calls the viewer window needs: reading the screen, creating the window, asking
 * the window manager for changes and putting pixels on the window. It keeps no state of its own;
 * callers pass the display, the atoms from intern_viewer_atoms and the layout from
 * read_pixel_format, which both the background colour and put_pixels depend on. Creating the
 * window and drawing run under an error trap, so a refused request comes back as an X error code.
 * Missing properties or extensions lead to plainer fallbacks, such as the whole screen as the only
 * monitor.
 */
#include "engine/src/viewer/window/x11_window.hpp"

#include "platform/x11/connection.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tandor::engine::viewer {
namespace {

// The window wants the error's code for its messages, not just whether one happened.
template <class Request>
int x_error_of(Display* display, Request&& request) {
  return x11::trapped_error_code(display, std::forward<Request>(request));
}

constexpr long kMwmHintsDecorations = 1L << 1;
// Tells the window manager that the request comes from an ordinary application and not from a
// pager.
constexpr long kSourceApplication = 1;

// Reads up to count values of a CARDINAL property. Nothing comes back when the property is missing
// or not made of 32-bit items; a result may still hold fewer values than asked for, even none, so
// callers check its size.
std::optional<std::vector<long>> cardinals(Display* display, Window window, Atom property, long count) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, count, False, XA_CARDINAL, &type, &format,
                                        &items, &after, &data);
  std::optional<std::vector<long>> values;
  if (status == Success && data != nullptr && format == 32) {
    // Xlib hands out 32-bit items as C longs, even where a long has 64 bits, so the data must be
    // read as longs and not as 32-bit integers.
    const auto* longs = reinterpret_cast<const long*>(data);
    values = std::vector<long>(longs, longs + items);
  }
  // Xlib may allocate data even for a reply that was rejected above, so it is freed in either
  // case.
  if (data != nullptr) XFree(data);
  return values;
}

void set_long_property(Display* display, Window window, Atom property, Atom type, const long* values, int count) {
  XChangeProperty(display, window, property, type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values), count);
}

// For a zero mask countr_zero would give the full width of the type, and shifting by that much is
// undefined. 0xff00 gives 8.
int shift_of(unsigned long mask) { return mask == 0 ? 0 : std::countr_zero(mask); }

// Scales 0..255 to the bits of the mask, rounding to the nearest step. With mask 0xf800, max is 31
// and 128 becomes (128 * 31 + 127) / 255 = 16, shifted by 11 to 0x8000. The mask's bits must be
// adjacent; a zero mask gives 0.
unsigned long scaled(std::uint8_t value, unsigned long mask) {
  const int width = std::popcount(mask);
  const unsigned long max = (1UL << width) - 1;
  return ((static_cast<unsigned long>(value) * max + 127) / 255) << shift_of(mask);
}

// `pixel_value` with the masks' shifts worked out once per image.
class ChannelPacking {
 public:
  explicit ChannelPacking(const PixelFormat& format)
      : red_(format.red_mask), green_(format.green_mask), blue_(format.blue_mask) {}
  unsigned long operator()(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
    return red_.pack(red) | green_.pack(green) | blue_.pack(blue);
  }

 private:
  struct Channel {
    explicit Channel(unsigned long mask)
        : shift(shift_of(mask)), max((1UL << std::popcount(mask)) - 1), eight_bits(max == 255) {}
    unsigned long pack(std::uint8_t value) const {
      // With max 255 the formula below returns the value unchanged, so the common case skips the
      // multiplication and division for each pixel.
      if (eight_bits) return static_cast<unsigned long>(value) << shift;
      return ((static_cast<unsigned long>(value) * max + 127) / 255) << shift;
    }
    int shift;
    // Must stay declared before eight_bits, which is initialised from it; members are initialised
    // in the order of their declaration.
    unsigned long max;
    bool eight_bits;
  };
  Channel red_;
  Channel green_;
  Channel blue_;
};

// The direction numbers of _NET_WM_MOVERESIZE run clockwise from the top left corner, 0, to the
// left edge, 7. A missing edge means a move, and so does a value outside the enumeration.
long direction_of(std::optional<ResizeEdge> edge) {
  if (!edge) return 8;  // _NET_WM_MOVERESIZE_MOVE
  switch (*edge) {
    case ResizeEdge::TopLeft: return 0;
    case ResizeEdge::Top: return 1;
    case ResizeEdge::TopRight: return 2;
    case ResizeEdge::Right: return 3;
    case ResizeEdge::BottomRight: return 4;
    case ResizeEdge::Bottom: return 5;
    case ResizeEdge::BottomLeft: return 6;
    case ResizeEdge::Left: return 7;
  }
  return 8;
}

}  // namespace

// Returns 0 when the request raised no X error.
int x_error_code_of(Display* display, const std::function<void()>& request) { return x_error_of(display, request); }

ViewerAtoms intern_viewer_atoms(Display* display) {
  // False creates a name the server does not know yet, so an atom is valid even when no window
  // manager has used it.
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  ViewerAtoms atoms;
  atoms.wm_protocols = atom("WM_PROTOCOLS");
  atoms.wm_delete_window = atom("WM_DELETE_WINDOW");
  atoms.net_wm_state = atom("_NET_WM_STATE");
  atoms.net_wm_state_above = atom("_NET_WM_STATE_ABOVE");
  atoms.net_wm_state_fullscreen = atom("_NET_WM_STATE_FULLSCREEN");
  atoms.net_wm_moveresize = atom("_NET_WM_MOVERESIZE");
  atoms.net_wm_pid = atom("_NET_WM_PID");
  atoms.net_wm_name = atom("_NET_WM_NAME");
  atoms.net_wm_user_time = atom("_NET_WM_USER_TIME");
  atoms.utf8_string = atom("UTF8_STRING");
  atoms.motif_wm_hints = atom("_MOTIF_WM_HINTS");
  atoms.net_supporting_wm_check = atom("_NET_SUPPORTING_WM_CHECK");
  atoms.net_workarea = atom("_NET_WORKAREA");
  atoms.net_current_desktop = atom("_NET_CURRENT_DESKTOP");
  return atoms;
}

// Looks for the first line that begins with the key, and that line decides: "Xft.dpi:\t96.5" gives
// 97, while a malformed value ends the search without a result instead of trying later lines.
std::optional<std::uint32_t> xft_dpi_from_resources(std::string_view resources) {
  constexpr std::string_view kKey = "Xft.dpi:";
  std::size_t at = 0;
  while (at < resources.size()) {
    std::size_t end = resources.find('\n', at);
    // The last line may lack its newline. It then reaches to the end of the text, and the step
    // past it ends the loop.
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    double value = 0;
    auto [ptr, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // Written as !(value > 0) so that NaN, for which each comparison is false, is refused together
    // with zero and negative numbers. The upper limit keeps the rounded result well inside the
    // integer type.
    if (error != std::errc() || ptr == line.data() || !(value > 0) || value > 10000) return std::nullopt;
    return static_cast<std::uint32_t>(std::lround(value));
  }
  return std::nullopt;
}

// The user's Xft setting wins over the physical size, and kBaseDpi is the last resort. 1920 pixels
// across 508 mm give 1920 * 25.4 / 508 = 96.
std::uint32_t read_display_dpi(Display* display) {
  if (const char* resources = XResourceManagerString(display)) {
    if (auto dpi = xft_dpi_from_resources(resources)) return *dpi;
  }
  const int screen = DefaultScreen(display);
  const int millimetres = DisplayWidthMM(display, screen);
  // Some screens report no physical size, and dividing by it would give a meaningless DPI.
  if (millimetres <= 0) return kBaseDpi;
  const double dpi = DisplayWidth(display, screen) * 25.4 / millimetres;
  return dpi >= 1 ? static_cast<std::uint32_t>(std::lround(dpi)) : kBaseDpi;
}

// The result has at least one entry, and a primary monitor stands in front. read_work_area relies
// on both when it takes front() without a check.
std::vector<Rect> read_monitors(Display* display) {
  const int screen = DefaultScreen(display);
  const Rect whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  int event_base = 0;
  int error_base = 0;
  std::vector<Rect> monitors;
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; info != nullptr && i < count; ++i) {
      const Rect rect = Rect::at({info[i].x, info[i].y}, {info[i].width, info[i].height});
      if (info[i].primary) {
        monitors.insert(monitors.begin(), rect);
      } else {
        monitors.push_back(rect);
      }
    }
    if (info != nullptr) XRRFreeMonitors(info);
  }
  if (monitors.empty()) monitors.push_back(whole);
  return monitors;
}

Rect read_work_area(Display* display, const ViewerAtoms& atoms) {
  const Rect primary = read_monitors(display).front();
  const Window root = DefaultRootWindow(display);
  long desktop = 0;
  if (auto current = cardinals(display, root, atoms.net_current_desktop, 1); current && !current->empty()) {
    // A negative desktop number would lead to an index before the start of the list below.
    desktop = std::max(0L, current->front());
  }
  std::optional<Rect> net_workarea;
  // The property holds x, y, width and height for one desktop after another. Desktop 2 needs 4 * 3
  // = 12 values and uses those at 8 to 11.
  if (auto areas = cardinals(display, root, atoms.net_workarea, 4 * (desktop + 1))) {
    const auto first = static_cast<std::size_t>(desktop) * 4;
    // A list too short for the current desktop counts as no work area, and monitor_work_area then
    // gets only the primary monitor to go by.
    if (areas->size() >= first + 4) {
      const auto& a = *areas;
      net_workarea = Rect::at({static_cast<std::int32_t>(a[first]), static_cast<std::int32_t>(a[first + 1])},
                              {static_cast<std::int32_t>(a[first + 2]), static_cast<std::int32_t>(a[first + 3])});
    }
  }
  return monitor_work_area(primary, net_workarea);
}

// Window managers that follow the EWMH conventions put this property on the root window. The
// answer decides whether full screen, staying above and dragging are requested from the window
// manager or done directly.
bool window_manager_running(Display* display, const ViewerAtoms& atoms) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), atoms.net_supporting_wm_check, 0, 1,
                                        False, XA_WINDOW, &type, &format, &items, &after, &data);
  const bool announced = status == Success && data != nullptr && items == 1;
  if (data != nullptr) XFree(data);
  return announced;
}

std::optional<PixelFormat> read_pixel_format(Display* display) {
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  // Colours are built from the visual's channel masks, which describe a pixel directly only for
  // TrueColor. The default visual is examined because create_viewer_window takes over the root
  // window's depth and visual.
  if (visual->c_class != TrueColor || (depth != 24 && depth != 32)) return std::nullopt;
  return PixelFormat{visual->red_mask, visual->green_mask, visual->blue_mask, depth};
}

// With masks 0xff0000, 0xff00 and 0xff, the colour 0x12, 0x34, 0x56 gives 0x123456. put_pixels
// uses ChannelPacking instead, which must give the same results.
unsigned long pixel_value(const PixelFormat& format, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return scaled(red, format.red_mask) | scaled(green, format.green_mask) | scaled(blue, format.blue_mask);
}

// Creates the window unmapped and sets all its properties before it is shown, because a window
// manager reads them when the window is mapped.
Result<XWindow> create_viewer_window(Display* display, const ViewerAtoms& atoms, const WindowRequest& request,
                                     const PixelFormat& format) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = pixel_value(format, kBackdropRed, kBackdropGreen, kBackdropBlue);
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | KeyPressMask | KeyReleaseMask | FocusChangeMask | EnterWindowMask |
                          LeaveWindowMask;
  const Rect r = request.rect;
  Window window = 0;
  // XCreateWindow returns an id even when the server refuses the request, so only the trapped
  // error tells. Sizes below 1 are raised to 1, since X rejects a window without area.
  const int error = x_error_of(display, [&] {
    window = XCreateWindow(display, DefaultRootWindow(display), r.left, r.top,
                           static_cast<unsigned>(std::max(r.width(), 1)), static_cast<unsigned>(std::max(r.height(), 1)),
                           0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  });
  if (error != 0 || window == 0) return fail("could not create the viewer window (X error " + std::to_string(error) + ")");

  // Set twice: the older WM_NAME for simple window managers, and _NET_WM_NAME as UTF-8 for titles
  // with other characters.
  XStoreName(display, window, request.title.c_str());
  XChangeProperty(display, window, atoms.net_wm_name, atoms.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(request.title.data()), static_cast<int>(request.title.size()));
  XClassHint class_hint{const_cast<char*>("tandor_viewer"), const_cast<char*>("tandor")};
  XSetClassHint(display, window, &class_hint);
  // Asks for a message when the user closes the window. Without it, a window manager would usually
  // cut the whole X connection.
  Atom protocols[] = {atoms.wm_delete_window};
  XSetWMProtocols(display, window, protocols, 1);
  // A long, because Xlib reads 32-bit property items from C longs.
  const long pid = getpid();
  set_long_property(display, window, atoms.net_wm_pid, XA_CARDINAL, &pid, 1);
  // The flag says that the decorations field counts, and its 0 asks for a window without title bar
  // and frame. That is why moving and resizing are handled in the window itself.
  const long motif[5] = {kMwmHintsDecorations, 0, 0, 0, 0};
  set_long_property(display, window, atoms.motif_wm_hints, atoms.motif_wm_hints, motif, 5);

  XSizeHints size_hints{};
  // Position and size are marked as chosen by the user as well as by the program, since many
  // window managers place a window themselves unless the user chose its place.
  size_hints.flags = USPosition | USSize | PPosition | PSize;
  size_hints.x = r.left;
  size_hints.y = r.top;
  size_hints.width = r.width();
  size_hints.height = r.height();
  XSetWMNormalHints(display, window, &size_hints);
  XWMHints wm_hints{};
  wm_hints.flags = InputHint | StateHint;
  wm_hints.input = True;
  wm_hints.initial_state = NormalState;
  XSetWMHints(display, window, &wm_hints);

  if (request.monitor) {
    // Writing the state directly works only before the window is mapped; later changes must be
    // requested through change_wm_state.
    const long above = static_cast<long>(atoms.net_wm_state_above);
    set_long_property(display, window, atoms.net_wm_state, XA_ATOM, &above, 1);
    // A user time of 0 asks the window manager not to give the new window the focus.
    const long never = 0;
    set_long_property(display, window, atoms.net_wm_user_time, XA_CARDINAL, &never, 1);
  }
  XFlush(display);
  return window;
}

// The attributes give a position relative to the parent, which may be a window manager's frame.
// The window's origin is therefore translated to root coordinates, the ones that moves and
// monitors use.
std::optional<Rect> window_rect(Display* display, XWindow window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect::at({x, y}, {attributes.width, attributes.height});
}

// Asks the window manager to add (1) or remove (0) a state. The message goes to the root window
// with the masks a window manager listens on. True means only that it was sent, not that the state
// has changed.
bool change_wm_state(Display* display, const ViewerAtoms& atoms, XWindow window, XAtom state, bool add) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atoms.net_wm_state;
  event.xclient.format = 32;
  event.xclient.data.l[0] = add ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(state);
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = kSourceApplication;
  const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return sent != 0;
}

void start_wm_move_resize(Display* display, const ViewerAtoms& atoms, XWindow window, int root_x, int root_y,
                          std::optional<ResizeEdge> edge) {
  // The window manager takes over the pointer, so our own grab must end first.
  XUngrabPointer(display, CurrentTime);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atoms.net_wm_moveresize;
  event.xclient.format = 32;
  // The pointer's root position where the drag began, so the window manager can keep the window at
  // the same offset from it. The button tells it which release ends the drag.
  event.xclient.data.l[0] = root_x;
  event.xclient.data.l[1] = root_y;
  event.xclient.data.l[2] = direction_of(edge);
  event.xclient.data.l[3] = Button1;
  event.xclient.data.l[4] = kSourceApplication;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

void set_aspect_hint(Display* display, XWindow window, std::uint32_t width, std::uint32_t height) {
  XSizeHints hints{};
  long supplied = 0;
  // The present hints are read first and written back with only the aspect changed, so the
  // position and size set at creation stay.
  XGetWMNormalHints(display, window, &hints, &supplied);
  if (width == 0 || height == 0) {
    hints.flags &= ~PAspect;
  } else {
    hints.flags |= PAspect;
    // Equal minimum and maximum ask for exactly this ratio. The cap keeps the value inside a
    // signed int; 4294967295 would otherwise turn into -1.
    hints.min_aspect.x = hints.max_aspect.x = static_cast<int>(std::min<std::uint32_t>(width, 1u << 30));
    hints.min_aspect.y = hints.max_aspect.y = static_cast<int>(std::min<std::uint32_t>(height, 1u << 30));
  }
  XSetWMNormalHints(display, window, &hints);
}

// Returns nothing on success and for an empty area, otherwise an X error code. The area is in
// window coordinates, and pixels are drawn to the same place they come from.
std::optional<int> put_pixels(Display* display, XWindow window, GC gc, const PixelFormat& format,
                              const PixelBuffer& pixels) {
  const Rect area = pixels.area;
  if (area.width() <= 0 || area.height() <= 0) return std::nullopt;
  const int screen = DefaultScreen(display);
  // The image starts without data. With 0 as the line length, Xlib works it out from the width,
  // padded to 32 bits.
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(format.depth), ZPixmap,
                               0, nullptr, static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()),
                               32, 0);
  if (image == nullptr) return BadAlloc;
  // The usual visual takes the buffer's own bytes; any other is packed pixel by pixel.
  const bool same_layout = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                           std::endian::native == std::endian::little && format.red_mask == 0xff0000 &&
                           format.green_mask == 0xff00 && format.blue_mask == 0xff &&
                           image->bytes_per_line == area.width() * 4;
  if (same_layout) {
    // Borrowed, not copied. The cast is needed because XImage has no const data pointer, while
    // XPutImage only reads from it.
    image->data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(pixels.bgra.data()));
  } else {
    // Must come from malloc, because XDestroyImage releases the data with free.
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) *
                                                 static_cast<std::size_t>(area.height())));
    if (image->data == nullptr) {
      XDestroyImage(image);
      return BadAlloc;
    }
    const ChannelPacking pack(format);
    for (std::int32_t y = 0; y < area.height(); ++y) {
      for (std::int32_t x = 0; x < area.width(); ++x) {
        // The image counts from 0 but the buffer is addressed in window coordinates, hence the
        // added corner of the area.
        const std::array<std::uint8_t, 3> p = pixels.rgb_at(area.left + x, area.top + y);
        XPutPixel(image, x, y, pack(p[0], p[1], p[2]));
      }
    }
  }
  const int error = x_error_of(display, [&] {
    XPutImage(display, window, gc, image, 0, 0, area.left, area.top, static_cast<unsigned>(area.width()),
              static_cast<unsigned>(area.height()));
  });
  if (same_layout) image->data = nullptr;  // the buffer is not the image's to free
  XDestroyImage(image);
  if (error != 0) return error;
  return std::nullopt;
}

}  // namespace tandor::engine::viewer
