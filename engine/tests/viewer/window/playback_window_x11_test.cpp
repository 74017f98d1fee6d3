#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/src/viewer/window/playback_window.hpp"
#include "engine/src/viewer/window/surface_painting.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/tests/xvfb.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A second client on the same server that looks at the viewer window from outside.
class Observer {
 public:
  explicit Observer(const std::string& display) : connection_(*x11::Connection::open(display)) {}

  Display* d() const { return connection_.display(); }

  bool exists(Window w) const {
    XWindowAttributes a{};
    return connection_.checked([&] { XGetWindowAttributes(d(), w, &a); });
  }
  int map_state(Window w) const {
    XWindowAttributes a{};
    if (!connection_.checked([&] { XGetWindowAttributes(d(), w, &a); })) return -1;
    return a.map_state;
  }
  std::array<int, 4> geometry(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d(), w, &a);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(d(), w, DefaultRootWindow(d()), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }
  std::array<int, 3> pixel(Window w, int x, int y) const {
    XImage* image = XGetImage(d(), w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
  std::vector<unsigned char> property(Window w, const char* name, Atom type) const {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> bytes;
    if (XGetWindowProperty(d(), w, XInternAtom(d(), name, False), 0, 1024, False, type, &actual, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      bytes.assign(data, data + items * unit);
    }
    if (data != nullptr) XFree(data);
    return bytes;
  }
  std::vector<long> longs(Window w, const char* name, Atom type) const {
    auto bytes = property(w, name, type);
    std::vector<long> values(bytes.size() / sizeof(long));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(long));
    return values;
  }
  bool has_state(Window w, const char* state) const {
    const long wanted = static_cast<long>(XInternAtom(d(), state, False));
    for (long value : longs(w, "_NET_WM_STATE", XA_ATOM)) {
      if (value == wanted) return true;
    }
    return false;
  }
  void send_delete(Window w) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d(), w, False, NoEventMask, &event);
    XSync(d(), False);
  }
  void send_key(Window w, KeySym symbol, bool press) const {
    XEvent event{};
    event.xkey.type = press ? KeyPress : KeyRelease;
    event.xkey.display = d();
    event.xkey.window = w;
    event.xkey.root = DefaultRootWindow(d());
    event.xkey.keycode = XKeysymToKeycode(d(), symbol);
    event.xkey.same_screen = True;
    XSendEvent(d(), w, False, press ? KeyPressMask : KeyReleaseMask, &event);
    XSync(d(), False);
  }
  void click(Window w, int x, int y) const {
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent event{};
      event.xbutton.type = type;
      event.xbutton.display = d();
      event.xbutton.window = w;
      event.xbutton.root = DefaultRootWindow(d());
      event.xbutton.x = x;
      event.xbutton.y = y;
      event.xbutton.button = Button1;
      event.xbutton.same_screen = True;
      XSendEvent(d(), w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XSync(d(), False);
  }
  // A press at (x, y) inside the window, dragged by (dx, dy) and released.
  void drag(Window w, int x, int y, int dx, int dy) const {
    const auto [left, top, width, height] = geometry(w);
    (void)width;
    (void)height;
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = w;
    event.xbutton.root = DefaultRootWindow(d());
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = left + x;
    event.xbutton.y_root = top + y;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(d(), w, False, ButtonPressMask, &event);
    for (int step = 1; step <= 2; ++step) {
      XEvent motion{};
      motion.xmotion.type = MotionNotify;
      motion.xmotion.window = w;
      motion.xmotion.root = DefaultRootWindow(d());
      motion.xmotion.x_root = left + x + dx * step / 2;
      motion.xmotion.y_root = top + y + dy * step / 2;
      motion.xmotion.state = Button1Mask;
      motion.xmotion.same_screen = True;
      XSendEvent(d(), w, False, PointerMotionMask, &motion);
      XSync(d(), False);
      std::this_thread::sleep_for(30ms);
    }
    event.xbutton.type = ButtonRelease;
    XSendEvent(d(), w, False, ButtonReleaseMask, &event);
    XSync(d(), False);
  }
  void destroy(Window w) const {
    XDestroyWindow(d(), w);
    XSync(d(), False);
  }
  void tap_key(Window w, KeySym symbol) const {
    send_key(w, symbol, true);
    send_key(w, symbol, false);
  }

 private:
  x11::Connection connection_;
};

Window window_of(const PlaybackWindow& window) {
  auto& record = *window.handles().window_record;
  std::lock_guard lock(record.mutex);
  return record.window.value_or(0);
}

void deliver(const PlaybackWindow& window, WindowMessage message, WindowMessageArgs args = {}) {
  auto& record = *window.handles().window_record;
  std::lock_guard lock(record.mutex);
  ASSERT_TRUE(record.deliver_with);
  record.deliver_with(message, args, /*wait=*/true);
}

bool red_dominant_glow(const std::array<int, 3>& rgb) { return rgb[0] > 7 + 10 && rgb[0] > rgb[1] && rgb[0] > rgb[2]; }

class PlaybackWindowX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new x11::testing::Xvfb();
    if (server->running()) setenv("DISPLAY", server->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server->running()) << "Xvfb did not start";
    observer = std::make_unique<Observer>(server->display());
  }
  // Reveals the window and waits until the server shows it.
  bool reveal(PlaybackWindow& window) {
    const Window id = window_of(window);
    deliver(window, WindowMessage::Reveal);
    return wait_until([&] { return observer->map_state(id) == IsViewable; });
  }

  static x11::testing::Xvfb* server;
  std::unique_ptr<Observer> observer;
};

x11::testing::Xvfb* PlaybackWindowX11Test::server = nullptr;

TEST_F(PlaybackWindowX11Test, CreatedHiddenWithItsPropertiesAndShownByReveal) {
  auto window = open_viewer_window(ViewerProfile::Friend, 0);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(observer->map_state(id), IsUnmapped);
  auto name = observer->property(id, "_NET_WM_NAME", XInternAtom(observer->d(), "UTF8_STRING", False));
  EXPECT_EQ(std::string(name.begin(), name.end()), "tandor - viewer");
  EXPECT_EQ(observer->longs(id, "_NET_WM_PID", XA_CARDINAL), std::vector<long>{getpid()});
  auto motif = observer->longs(id, "_MOTIF_WM_HINTS", XInternAtom(observer->d(), "_MOTIF_WM_HINTS", False));
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[2], 0) << "decorations";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(observer->map_state(id), IsUnmapped) << "nothing shows before the reveal";

  // Untracked: no surface, so the background colour is what shows.
  EXPECT_TRUE(reveal(*window));
  EXPECT_EQ(observer->pixel(id, 10, 10), (std::array<int, 3>{7, 7, 8}));
  EXPECT_TRUE(window->open());
}

TEST_F(PlaybackWindowX11Test, CloseRequestHidesTheWindowUntilTheOwnerDropsIt) {
  auto window = start_playback_window("tandor - viewer", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_TRUE(reveal(*window));

  observer->send_delete(id);
  EXPECT_TRUE(wait_until([&] { return !window->open() && observer->map_state(id) == IsUnmapped; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(observer->exists(id)) << "closing hides; only the owner destroys";
  EXPECT_EQ(window_of(*window), id);
  // A second reveal does not bring a closed window back.
  deliver(*window, WindowMessage::Reveal);
  EXPECT_EQ(observer->map_state(id), IsUnmapped);

  auto record = window->handles().window_record;
  const auto started = std::chrono::steady_clock::now();
  { auto dropped = std::move(*window); }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(observer->exists(id));
  std::lock_guard lock(record->mutex);
  EXPECT_FALSE(record->window);
  EXPECT_FALSE(record->deliver);
}

TEST_F(PlaybackWindowX11Test, StagesPaintTheirBackdropGlow) {
  auto window = start_playback_window("tandor - viewer", false, 0, 960, 540);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  auto tracker = window->handles().tracker();
  start_connection_tracker(tracker);
  request_window_reveal(tracker);
  ASSERT_TRUE(wait_until([&] { return observer->map_state(id) == IsViewable; }));
  const auto [x, y, width, height] = observer->geometry(id);
  const int gx = width / 2;
  const int gy = height / 2 - 50;

  // Joining: amber, red before green before blue.
  EXPECT_TRUE(wait_until([&] {
    auto rgb = observer->pixel(id, gx, gy);
    return rgb[0] > 20 && rgb[0] > rgb[1] && rgb[1] > rgb[2];
  })) << observer->pixel(id, gx, gy)[0];

  // Red, with green no brighter than blue (amber has green above blue).
  advance_connection_stage(tracker, webrtc::StageEvent::NetworkFailed);
  EXPECT_TRUE(wait_until([&] {
    auto rgb = observer->pixel(id, gx, gy);
    return red_dominant_glow(rgb) && rgb[1] <= rgb[2];
  })) << observer->pixel(id, gx, gy)[1];
  EXPECT_EQ(observer->pixel(id, 2, height - 3), (std::array<int, 3>{7, 7, 8}));
  // The bar settles where the connection got (joining) and the overlay continues from there.
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(window->handles().overlay_state->mutex);
    return window->handles().overlay_state->surface_progress == 0.5f / 6.0f;
  }));
}

TEST_F(PlaybackWindowX11Test, TwoWindowsInOneProcess) {
  auto first = open_viewer_window(ViewerProfile::Friend, 0);
  auto second = open_viewer_window(ViewerProfile::Monitor, 1);
  ASSERT_TRUE(first) << first.error().full();
  ASSERT_TRUE(second) << second.error().full();
  const Window a = window_of(*first);
  const Window b = window_of(*second);
  EXPECT_NE(a, b);
  deliver(*first, WindowMessage::Reveal);
  deliver(*second, WindowMessage::Reveal);
  EXPECT_TRUE(wait_until([&] { return observer->map_state(a) == IsViewable && observer->map_state(b) == IsViewable; }));
  EXPECT_TRUE(observer->has_state(b, "_NET_WM_STATE_ABOVE"));
  EXPECT_FALSE(observer->has_state(a, "_NET_WM_STATE_ABOVE"));
  // The monitor window sits in the bottom-right corner, the friend window in the middle.
  const auto ga = observer->geometry(a);
  const auto gb = observer->geometry(b);
  EXPECT_GT(gb[0], ga[0]);
  EXPECT_GT(gb[1] + gb[3], ga[1] + ga[3]);
  { auto dropped = std::move(*first); }
  EXPECT_FALSE(observer->exists(a));
  EXPECT_TRUE(observer->exists(b));
  EXPECT_TRUE(second->open());
}

TEST_F(PlaybackWindowX11Test, KeysAndVideoSizeWithoutAWindowManager) {
  auto window = start_playback_window("tandor - viewer", false, 0, 800, 450);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_TRUE(reveal(*window));
  const auto windowed = observer->geometry(id);

  deliver(*window, WindowMessage::VideoSize, {400, 400, false});
  EXPECT_TRUE(wait_until([&] {
    auto g = observer->geometry(id);
    return g[2] == g[3] && g[3] == windowed[3];
  }));
  const auto square = observer->geometry(id);

  observer->tap_key(id, XK_F11);
  EXPECT_TRUE(wait_until([&] { return observer->geometry(id) == std::array<int, 4>{0, 0, 1920, 1080}; }));
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(window->handles().overlay_state->mutex);
    return window->handles().overlay_state->full_screen;
  }));
  // A held key repeats as presses without releases: ignored.
  observer->send_key(id, XK_Escape, true);
  observer->send_key(id, XK_Escape, true);
  observer->send_key(id, XK_Escape, false);
  EXPECT_TRUE(wait_until([&] { return observer->geometry(id) == square; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(window->open()) << "the repeated Escape must not close the window";
  observer->tap_key(id, XK_Escape);
  EXPECT_TRUE(wait_until([&] { return !window->open(); }));
}

TEST_F(PlaybackWindowX11Test, DoubleClickOnThePictureTogglesFullScreenAndTheSurfaceCloseButtonCloses) {
  auto window = start_playback_window("tandor - viewer", false, 0, 800, 450);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_TRUE(reveal(*window));
  const auto windowed = observer->geometry(id);

  observer->click(id, windowed[2] / 2, windowed[3] / 2);
  observer->click(id, windowed[2] / 2, windowed[3] / 2);
  EXPECT_TRUE(wait_until([&] { return observer->geometry(id) == std::array<int, 4>{0, 0, 1920, 1080}; }));
  observer->click(id, 960, 540);
  observer->click(id, 960, 540);
  EXPECT_TRUE(wait_until([&] { return observer->geometry(id) == windowed; }));

  // The joining surface's own close button.
  start_connection_tracker(window->handles().tracker());
  float scale = 1;
  {
    std::lock_guard lock(window->handles().overlay_state->mutex);
    scale = window->handles().overlay_state->overlay_scale;
  }
  const auto geometry = surface_geometry(windowed[2], windowed[3], static_cast<std::uint32_t>(std::lround(scale * 96)));
  const Box close = surface_close_button(geometry);
  observer->click(id, static_cast<int>(close.left) - 4, static_cast<int>(close.top + 20));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(window->open()) << "beside the button";
  observer->click(id, static_cast<int>((close.left + close.right) / 2), static_cast<int>((close.top + close.bottom) / 2));
  EXPECT_TRUE(wait_until([&] { return !window->open() && observer->map_state(id) == IsUnmapped; }));
}

TEST_F(PlaybackWindowX11Test, WithoutAWindowManagerTheWindowMovesAndResizesItselfKeepingTheVideoShape) {
  auto window = start_playback_window("tandor - viewer", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_TRUE(reveal(*window));
  deliver(*window, WindowMessage::VideoSize, {1600, 900, false});
  const auto before = observer->geometry(id);

  observer->drag(id, before[2] / 2, before[3] / 2, 60, 40);
  EXPECT_TRUE(wait_until([&] {
    return observer->geometry(id) == std::array<int, 4>{before[0] + 60, before[1] + 40, before[2], before[3]};
  }));

  // The right edge: the height follows the width in the video's 16:9.
  const auto moved = observer->geometry(id);
  observer->drag(id, moved[2] - 2, moved[3] / 2, 160, 0);
  const int width = moved[2] + 160;
  const int height = static_cast<int>(std::lround(width / (1600.0f / 900.0f)));
  EXPECT_TRUE(wait_until([&] {
    return observer->geometry(id) == std::array<int, 4>{moved[0], moved[1], width, height};
  })) << observer->geometry(id)[2] << "x" << observer->geometry(id)[3];
}

TEST_F(PlaybackWindowX11Test, DestroyedFromOutsideTheThreadWaitsForItsOwner) {
  auto window = start_playback_window("tandor - viewer", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  observer->destroy(id);
  EXPECT_TRUE(wait_until([&] { return !window->open() && window_of(*window) == 0; }));
  // Nothing is left to destroy; the owner's drop still joins cleanly.
  const auto started = std::chrono::steady_clock::now();
  { auto dropped = std::move(*window); }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

class PlaybackWindowOpenboxTest : public PlaybackWindowX11Test {
 protected:
  void SetUp() override {
    PlaybackWindowX11Test::SetUp();
    manager = std::make_unique<x11::testing::WindowManager>(server->display());
    if (!manager->running()) GTEST_SKIP() << "openbox is not available";
  }
  void TearDown() override { manager.reset(); }
  std::unique_ptr<x11::testing::WindowManager> manager;
};

TEST_F(PlaybackWindowOpenboxTest, AlwaysOnTopAndFullScreenGoThroughTheWindowManager) {
  auto window = open_viewer_window(ViewerProfile::Monitor, 0);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_TRUE(reveal(*window));
  EXPECT_TRUE(wait_until([&] { return observer->has_state(id, "_NET_WM_STATE_ABOVE"); }));

  deliver(*window, WindowMessage::AlwaysOnTop, {0, 0, false});
  EXPECT_TRUE(wait_until([&] { return !observer->has_state(id, "_NET_WM_STATE_ABOVE"); }));
  {
    std::lock_guard lock(window->handles().overlay_state->mutex);
    EXPECT_FALSE(window->handles().overlay_state->pinned);
  }

  observer->tap_key(id, XK_F11);
  EXPECT_TRUE(wait_until([&] { return observer->has_state(id, "_NET_WM_STATE_FULLSCREEN"); }));
  EXPECT_TRUE(wait_until([&] { return observer->geometry(id) == std::array<int, 4>{0, 0, 1920, 1080}; }));
  observer->tap_key(id, XK_F11);
  EXPECT_TRUE(wait_until([&] { return !observer->has_state(id, "_NET_WM_STATE_FULLSCREEN"); }));

  observer->send_delete(id);
  EXPECT_TRUE(wait_until([&] { return !window->open(); }));
}

}  // namespace
}  // namespace tandor::engine::viewer
