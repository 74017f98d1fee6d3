// `tandor preview` on a private X server: the joining walk with a failure, and the controls held
// open over a test pattern. Screenshots of each step are written for review beside the tests.

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/x11/connection.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/temp_folder.hpp"

// Xlib last: its macros would otherwise rewrite the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tandor::engine {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;

// Polls every 10 ms on the steady clock, so a change of the wall clock cannot stretch or cut the
// limit. The condition runs many times and may have side effects, as the stage watcher below does.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

// Without TANDOR_BIN_DIR the folder lands beside the current directory. Creating it again when it
// already exists does nothing.
std::filesystem::path screenshot_folder() {
  const char* bin = std::getenv("TANDOR_BIN_DIR");
  std::filesystem::path folder = std::filesystem::path(bin ? bin : ".") / ".." / "preview-screenshots";
  std::filesystem::create_directories(folder);
  return folder;
}

// An RGB PNG of the given size, pixel by pixel.
void write_png(const std::filesystem::path& path, int width, int height, const std::function<Rgb(int x, int y)>& pixel) {
  FILE* out = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (out && png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb p = pixel(x, y);
        // Three bytes per pixel with no padding: the green of the pixel at x = 2 is byte 2 * 3 + 1
        // = 7.
        for (std::size_t c = 0; c < 3; ++c) row[static_cast<std::size_t>(x) * 3 + c] = static_cast<png_byte>(p[c]);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  if (out) std::fclose(out);
}

// The test's own client on the private server, apart from the engine's connection. It finds the
// engine's window by title, reads back what was really drawn and sends it keys, so the tests judge
// the program from outside.
class Screen {
 public:
  explicit Screen(const std::string& display) : connection_(*x11::Connection::open(display)) {}
  Display* d() const { return connection_.display(); }

  // The mapped top-level window with this _NET_WM_NAME, or 0.
  Window find(const std::string& title) const {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // Lists only direct children of the root, which is enough as long as no window manager wraps
    // the window in a frame of its own.
    if (!XQueryTree(d(), DefaultRootWindow(d()), &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      XWindowAttributes a{};
      // A child can be destroyed after the tree was listed, so its attributes are read through
      // checked and the child is passed over when that reports false.
      if (!connection_.checked([&] { XGetWindowAttributes(d(), children[i], &a); }) || a.map_state != IsViewable) continue;
      if (name(children[i]) == title) found = children[i];
    }
    // Xlib allocated the list, so it goes back through XFree, whether or not a window matched.
    if (children) XFree(children);
    return found;
  }
  std::array<int, 2> size(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d(), w, &a);
    return {a.width, a.height};
  }
  // Reads one pixel as red, green, blue, assuming eight bits each packed as 0xRRGGBB: 0xFF5A1E
  // gives 255, 90, 30. Without an image each channel is -1, which amber, red and track all reject.
  Rgb pixel(Window w, int x, int y) const {
    XImage* image = XGetImage(d(), w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
  void save_png(Window w, const std::string& file) const {
    const auto [width, height] = size(w);
    // Fetches the whole window in one request, so the picture is a single moment and the pixel
    // callback reads local memory instead of asking the server for each point.
    XImage* image = XGetImage(d(), w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return;
    write_png(screenshot_folder() / file, width, height, [&](int x, int y) {
      const unsigned long p = XGetPixel(image, x, y);
      return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
    });
    XDestroyImage(image);
  }
  // Sends a press and then a release straight to the window, so it needs neither keyboard focus
  // nor a real key. The keycode is looked up in this server's keymap because codes differ between
  // keymaps.
  void press_escape(Window w) const {
    for (int type : {KeyPress, KeyRelease}) {
      XEvent event{};
      event.xkey.type = type;
      event.xkey.display = d();
      event.xkey.window = w;
      event.xkey.root = DefaultRootWindow(d());
      event.xkey.keycode = XKeysymToKeycode(d(), XK_Escape);
      event.xkey.same_screen = True;
      XSendEvent(d(), w, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    // Xlib buffers requests; the sync makes sure the server has handled both events before the
    // caller starts waiting for the exit.
    XSync(d(), False);
  }

 private:
  std::string name(Window w) const {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length counts 32-bit units, so up to 1024 bytes of title are read. A window without the
    // property, or with another type, yields an empty name and matches no title.
    if (XGetWindowProperty(d(), w, XInternAtom(d(), "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(d(), "UTF8_STRING", False), &actual, &format, &items, &after, &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    return text;
  }
  x11::Connection connection_;
};

bool amber(const Rgb& c) { return c[0] > 230 && c[1] > 70 && c[1] < 110 && c[2] < 50; }
// Cannot overlap with amber: there green is at least 71 and blue at most 49, a gap of 22 or more,
// while here the two must lie within 11 of each other.
bool red(const Rgb& c) { return c[0] > 220 && c[1] < 90 && c[2] < 90 && std::abs(c[1] - c[2]) < 12; }
// Compared exactly, so a bar that is partly lit or still fading does not count as empty track.
bool track(const Rgb& c) { return c[0] == 42 && c[1] == 42 && c[2] == 46; }

// Where the surface's step bar i sits in a window of this size (card scale from the size, DPI 1).
std::array<int, 2> bar_middle(std::array<int, 2> size, int i) {
  const float w = static_cast<float>(size[0]);
  const float h = static_cast<float>(size[1]);
  // The card shrinks with the window but stays between 0.65 and 1. At 960x540 both ratios are 2,
  // so the scale is 1; at 240x135 both are 0.5 and are raised to 0.65.
  const float s = std::min({1.0f, std::max(w / 480, 0.65f), std::max(h / 270, 0.65f)});
  // Six bars of 20 and five gaps of 5 make a row of 145, centred. At 960x540 bar 0 starts at 407.5
  // and each next one 25 further, so bar 0 is sampled at 417, 311.
  const float left = w / 2 - (6 * 20 * s + 5 * 5 * s) / 2 + static_cast<float>(i) * 25 * s;
  return {static_cast<int>(left + 10 * s), static_cast<int>(std::round(h / 2 + 40 * s) + 1)};
}

// GoogleTest builds a new fixture for each test, so every test has an X server to itself and
// cannot find a window left by another.
class PreviewX11Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.running()) << "Xvfb did not start"; }
  testing::EngineProcess preview(std::vector<std::string> args) {
    args.insert(args.begin(), "preview");
    return testing::EngineProcess(std::move(args), {{"DISPLAY", server_.display()}, {"GST_DEBUG", std::nullopt}});
  }
  x11::testing::Xvfb server_;
};

TEST_F(PreviewX11Test, WalksTheJoiningStagesAndShowsTheFailureCard) {
  Screen screen(server_.display());
  // The overlay scale is fixed at 1 because bar_middle computes positions for that scale only. The
  // 0.3 s stages appear below as 300.000012ms, the nearest nanosecond to 0.3f.
  auto run = preview({"--connecting", "--stage-seconds", "0.3", "--fail-at", "route", "--window", "960x540",
                      "--overlay-scale", "1"});
  ASSERT_TRUE(run.wait_for_out("Joining: walking the connection stages every 300.000012ms.", 15s)) << run.err();
  Window w = 0;
  ASSERT_TRUE(wait_until([&] { return (w = screen.find("tandor - preview")) != 0; }));
  const auto size = screen.size(w);
  auto bar = [&](int i) {
    const auto at = bar_middle(size, i);
    return screen.pixel(w, at[0], at[1]);
  };
  // Watch the bars until the failure card shows. Each stage has its own bar pattern; the stages
  // seen must come in order, each is photographed once, and the walk must end on the failure.
  enum Seen { kUnclear = -1, kJoining, kExchanging, kRoute, kFailed };
  // Indexed by the Seen value, so the order must follow the enum. The failure has no entry, which
  // is why the watcher saves no picture for it.
  const char* const files[] = {"joining-01-joining-room.png", "joining-02-exchanging.png", "joining-03-route.png"};
  // The order of the checks matters: the failure also has two amber bars and an empty fourth, so
  // it must be tested before the route. The four bars are read in separate requests and may
  // straddle a repaint; a mix that fits no stage is unclear.
  auto classify = [&]() -> Seen {
    const Rgb b0 = bar(0), b1 = bar(1), b2 = bar(2), b3 = bar(3);
    if (amber(b0) && amber(b1) && red(b2) && track(b3)) return kFailed;
    if (amber(b0) && amber(b1) && track(b3)) return kRoute;
    if (amber(b0) && track(b2)) return kExchanging;
    if (!amber(b0) && track(b1)) return kJoining;
    return kUnclear;
  };
  Seen last = kUnclear;
  bool backwards = false;
  std::string order;
  ASSERT_TRUE(wait_until(
      [&] {
        const Seen now = classify();
        // Unclear looks and repeats record nothing. Looks of 0, 0, -1, 1, 2, 2, 3 therefore leave
        // the order as 0123.
        if (now == kUnclear || now == last) return now == kFailed;
        backwards |= now < last;
        if (now != kFailed) screen.save_png(w, files[now]);
        order += std::to_string(now);
        last = now;
        return now == kFailed;
      },
      15s))
      << "the failure card never showed; stages seen: " << order;
  EXPECT_FALSE(backwards) << "stages seen out of order: " << order;
  // Each stage holds the window for 300 ms, far longer than one look at the bars: a stage the
  // walk skipped or showed only in passing is missing here.
  EXPECT_EQ(order, "0123") << "every stage up to the failure, each once";
  EXPECT_TRUE(run.wait_for_out("Joining: failed at Route. Close the window to exit.", 5s)) << run.out();
  std::this_thread::sleep_for(700ms);  // let the card settle for the picture
  screen.save_png(w, "joining-03-failed-network.png");
  // The failure card's exclamation mark in the middle of the ring.
  const float s = std::min({1.0f, std::max(size[0] / 480.0f, 0.65f), std::max(size[1] / 270.0f, 0.65f)});
  // At 960x540 this is the point 480, 215, in the window's middle column and 55 above its centre.
  EXPECT_TRUE(red(screen.pixel(w, size[0] / 2, static_cast<int>(size[1] / 2.0f - 50 * s - 5 * s))));
  // The brand ring at the top left, amber on the dark backdrop.
  const Rgb ring = screen.pixel(w, static_cast<int>((30 + 7.8f) * 1.22f), static_cast<int>(38 * 1.22f));
  EXPECT_GT(ring[0], 150) << ring[0];

  // The preview must still be open after the failure, and closing it by key counts as a normal
  // exit with code 0.
  screen.press_escape(w);
  EXPECT_EQ(run.wait_exit(10s), 0) << run.err();
}

TEST_F(PreviewX11Test, PinnedControlsShowOverTheTestPattern) {
  Screen screen(server_.display());
  auto run = preview({"--pin", "--pattern", "black", "--window", "960x540", "--size", "1280x720", "--overlay-scale", "1"});
  ASSERT_TRUE(run.wait_for_out("Move the mouse to wake the controls (pinned open). Esc or the X closes.", 15s)) << run.err();
  Window w = 0;
  ASSERT_TRUE(wait_until([&] { return (w = screen.find("tandor - preview")) != 0; }));
  const auto size = screen.size(w);
  const float e = 1.22f;  // window pixels per unit at scale 1 in a window this large
  // The close button's cross, the live ring of the status pill, and the bare black picture.
  const Rgb cross = screen.pixel(w, static_cast<int>(size[0] - 58 * e + 20 * e), static_cast<int>(38 * e));
  const auto ring_at = std::array<int, 2>{static_cast<int>((13 + 5 + 17.5f + 6.6f) * e), static_cast<int>((19 + 5 + 14) * e)};
  EXPECT_TRUE(wait_until([&] {
    const Rgb c = screen.pixel(w, static_cast<int>(size[0] - 58 * e + 20 * e), static_cast<int>(38 * e));
    const Rgb r = screen.pixel(w, ring_at[0], ring_at[1]);
    // The window can be up before the controls are drawn, hence the polling. Red above blue tells
    // the coloured ring from something grey or white.
    return c[0] > 150 && r[0] > 150 && r[0] > r[2];
  })) << cross[0];
  EXPECT_LT(screen.pixel(w, size[0] / 2, size[1] / 2)[0], 30);
  screen.save_png(w, "controls-pinned.png");
  screen.press_escape(w);
  EXPECT_EQ(run.wait_exit(10s), 0) << run.err();
}

TEST_F(PreviewX11Test, UnusableRatesEndWithTheirErrorAndUnusableScalesAreIgnored) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {{"--stage-seconds=-1"}, 1, "Error: stage-seconds must be a positive number\n"},
      {{"--stage-seconds", "inf"}, 1, "Error: stage-seconds must be a positive number\n"},
      {{"--stage-seconds", "nan"}, 1, "Error: stage-seconds must be a positive number\n"},
      {{"--stage-seconds", "0", "--connecting"}, 1, "Error: stage-seconds must be a positive number\n"},
      {{"--fps", "0", "--stage-seconds=-1"}, 1, "Error: fps must be greater than zero\n"},
      // A negative number apart from its option reads as an option of its own.
      {{"--stage-seconds", "-1"}, 2, "tip: to pass '-1' as the value, use '--stage-seconds=-1'"},
  };
  // Code 1 is the command refusing a value, code 2 the argument parser refusing the line. The
  // fifth case has two bad rates and pins down that fps is reported first.
  for (const Case& c : cases) {
    auto run = preview(c.args);
    EXPECT_EQ(run.wait_exit(10s), c.exit_code) << c.args[0] << " " << run.err();
    EXPECT_NE(run.err().find(c.err), std::string::npos) << run.err();
  }
  // The overlay keeps its own scale: the window opens as usual.
  Screen screen(server_.display());
  auto run = preview({"--overlay-scale", "0", "--window", "640x360"});
  ASSERT_TRUE(run.wait_for_out("Esc or the X closes.", 15s)) << run.err();
  Window w = 0;
  ASSERT_TRUE(wait_until([&] { return (w = screen.find("tandor - preview")) != 0; }));
  screen.press_escape(w);
  EXPECT_EQ(run.wait_exit(10s), 0) << run.err();
}

TEST_F(PreviewX11Test, AGStreamerThatCannotStartEndsWithItsOwnMessage) {
  // Started directly because preview() sets a fixed environment, and this run needs LD_PRELOAD so
  // that the library's symbols come before GStreamer's own.
  testing::EngineProcess run({"preview"}, {{"DISPLAY", server_.display()}, {"LD_PRELOAD", TANDOR_GST_INIT_FAILURE}});
  EXPECT_EQ(run.wait_exit(10s), 1) << run.err();
  EXPECT_NE(run.err().find("Error: the plugin registry could not be read\n"), std::string::npos) << run.err();
}

TEST_F(PreviewX11Test, AnImageWhosePathReadsLikePipelineTextIsShownAsItself) {
  // Declared before the process, so it is destroyed after it and the image file stays in place
  // while the preview runs.
  testing::TempFolder folder;
  const std::filesystem::path image = folder.path() / "frame \"one\" ! fakesink name=x.png";
  // A flat colour in the same 16:9 shape as the stream, so the sampled centre does not depend on
  // scaling.
  write_png(image, 64, 36, [](int, int) { return Rgb{30, 160, 220}; });
  Screen screen(server_.display());
  auto run = preview({"--image", image.string(), "--size", "640x360", "--window", "640x360"});
  ASSERT_TRUE(run.wait_for_out("Esc or the X closes.", 15s)) << run.err();
  Window w = 0;
  ASSERT_TRUE(wait_until([&] { return (w = screen.find("tandor - preview")) != 0; }));
  const auto size = screen.size(w);
  EXPECT_TRUE(wait_until([&] {
    const Rgb c = screen.pixel(w, size[0] / 2, size[1] / 2);
    // Colour conversion may shift a channel slightly, so up to 7 either way is accepted.
    return std::abs(c[0] - 30) < 8 && std::abs(c[1] - 160) < 8 && std::abs(c[2] - 220) < 8;
  })) << screen.pixel(w, size[0] / 2, size[1] / 2)[2] << "\n" << run.err();
  screen.press_escape(w);
  EXPECT_EQ(run.wait_exit(10s), 0) << run.err();
}

}  // namespace
}  // namespace tandor::engine
