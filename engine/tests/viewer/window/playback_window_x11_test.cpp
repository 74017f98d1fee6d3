/*
 * Drives the viewer's playback window on a private X server and watches it from outside, through
 * an observer with the server's display name. A test opens a window, sends it messages through its
 * shared window record or input through the observer, then polls the server for map state,
 * geometry, properties and pixels until they match. What the server can't show, such as mute,
 * volume drag and full-screen flags, is read from the overlay state under its mutex. The server
 * must be up and in DISPLAY before a window opens. The last fixture repeats part of this with a
 * window manager running.
 */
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
#include "engine/tests/viewer/window/window_observer.hpp"
#include "platform/x11/tests/xvfb.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;

using testing::Observer;
using testing::wait_until;
using testing::window_of;

// Sends one message to the window through its record, holding the record's mutex for the whole
// call. A failed ASSERT in here leaves only this helper: the calling test is marked failed but
// runs on.
void deliver(const PlaybackWindow& window, WindowMessage message, WindowMessageArgs args = {}) {
  auto& record = *window.handles().window_record;
  std::lock_guard lock(record.mutex);
  ASSERT_TRUE(record.deliver_with);
  // Sent with the wait on, because some callers look at the result straight after, without
  // polling: the second reveal of a closed window is one.
  record.deliver_with(message, args, /*wait=*/true);
}

// The background's red is 7, so red has to be more than 10 above it and also the strongest
// channel: {18, 7, 8} passes, {17, 7, 8} does not.
bool red_dominant_glow(const std::array<int, 3>& rgb) { return rgb[0] > 7 + 10 && rgb[0] > rgb[1] && rgb[0] > rgb[2]; }

// One X server serves a whole suite, while each test gets an observer of its own. Windows and
// settings left on the server would be seen by the next test, so tests drop their windows before
// they end.
class PlaybackWindowX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new x11::testing::Xvfb();
    // The windows under test are given no display name, so they can reach the private server only
    // through the environment. The last argument replaces a DISPLAY that is already set, such as
    // the developer's own.
    if (server->running()) setenv("DISPLAY", server->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server;
    // The fixture derived from this one inherits both suite functions, so its suite starts a fresh
    // server and stores it in this same pointer.
    server = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use the
    // server and observer unchecked.
    ASSERT_TRUE(server->running()) << "Xvfb did not start";
    observer = std::make_unique<Observer>(server->display());
  }
  // Reveals the window and waits until the server shows it.
  bool reveal(PlaybackWindow& window) {
    const Window id = window_of(window);
    deliver(window, WindowMessage::Reveal);
    // Gives false when the wait runs out instead of failing by itself, so the caller chooses
    // between EXPECT and ASSERT. IsViewable also needs the window's ancestors to be mapped.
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
  // The window lives in the test's own process, hence the test's pid.
  EXPECT_EQ(observer->longs(id, "_NET_WM_PID", XA_CARDINAL), std::vector<long>{getpid()});
  auto motif = observer->longs(id, "_MOTIF_WM_HINTS", XInternAtom(observer->d(), "_MOTIF_WM_HINTS", False));
  // The Motif hints are five longs: flags, functions, decorations, input mode and status. Index 2
  // is thus the decorations, and 0 there asks for no frame.
  ASSERT_EQ(motif.size(), 5u);
  EXPECT_EQ(motif[2], 0) << "decorations";
  // That something does not happen can't be polled for, so a window that would map itself late is
  // given time to do so.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(observer->map_state(id), IsUnmapped) << "nothing shows before the reveal";

  // Untracked: no surface, so the background colour is what shows.
  EXPECT_TRUE(reveal(*window));
  EXPECT_EQ(observer->pixel(id, 10, 10), (std::array<int, 3>{7, 7, 8}));
  EXPECT_TRUE(window->open());
}

// Closing and destroying are two steps: a close request only unmaps the window and marks it not
// open, and the X window lives on until the owner drops the object.
TEST_F(PlaybackWindowX11Test, CloseRequestHidesTheWindowUntilTheOwnerDropsIt) {
  auto window = start_playback_window("tandor - viewer", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_TRUE(reveal(*window));

  observer->send_delete(id);
  EXPECT_TRUE(wait_until([&] { return !window->open() && observer->map_state(id) == IsUnmapped; }));
  // Leaves time for a wrong destruction to reach the server before the window is looked up.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(observer->exists(id)) << "closing hides; only the owner destroys";
  EXPECT_EQ(window_of(*window), id);
  // A second reveal does not bring a closed window back.
  deliver(*window, WindowMessage::Reveal);
  EXPECT_EQ(observer->map_state(id), IsUnmapped);

  // Fetched before the drop, because the handles can't be asked for through the window afterwards.
  auto record = window->handles().window_record;
  const auto started = std::chrono::steady_clock::now();
  { auto dropped = std::move(*window); }
  // The window was moved into the block above and destroyed at its closing brace, so the time
  // measured covers the whole shutdown.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(observer->exists(id));
  std::lock_guard lock(record->mutex);
  // After the drop the record has neither a window nor a function to call, so whoever still holds
  // it can tell, under its mutex, that there is nothing to send to.
  EXPECT_FALSE(record->window);
  EXPECT_FALSE(record->deliver);
}

TEST_F(PlaybackWindowX11Test, StagesPaintTheirBackdropGlow) {
  auto window = start_playback_window("tandor - viewer", false, 0, 960, 540);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  auto tracker = window->handles().tracker();
  // The tracker starts before the reveal, so the joining stage is already set when the window
  // first shows. The reveal here goes through the tracker, not through the deliver helper.
  start_connection_tracker(tracker);
  request_window_reveal(tracker);
  ASSERT_TRUE(wait_until([&] { return observer->map_state(id) == IsViewable; }));
  const auto [x, y, width, height] = observer->geometry(id);
  const int gx = width / 2;
  // Samples the glow a little above the middle: in a 960 x 540 window this is the pixel (480,
  // 220).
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
  // Near the bottom left corner the plain background must remain: the glow may not tint the whole
  // window.
  EXPECT_EQ(observer->pixel(id, 2, height - 3), (std::array<int, 3>{7, 7, 8}));
  // The bar settles where the connection got (joining) and the overlay continues from there.
  EXPECT_TRUE(wait_until([&] {
    // The lock is taken anew for each poll and let go in between, so the window can write the
    // state meanwhile. The comparison is exact: the progress has to come to rest on 0.5 / 6, about
    // 0.083, not just pass near it.
    std::lock_guard lock(window->handles().overlay_state->mutex);
    return window->handles().overlay_state->surface_progress == 0.5f / 6.0f;
  }));
}

// The windows must not share state: each has its own place and stacking, and dropping one leaves
// the other open.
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
  // No window manager runs in this suite, so the state property has to come from the viewer's
  // side.
  EXPECT_TRUE(observer->has_state(b, "_NET_WM_STATE_ABOVE"));
  EXPECT_FALSE(observer->has_state(a, "_NET_WM_STATE_ABOVE"));
  // The monitor window sits in the bottom-right corner, the friend window in the middle.
  const auto ga = observer->geometry(a);
  const auto gb = observer->geometry(b);
  EXPECT_GT(gb[0], ga[0]);
  // Geometry is x, y, width, height, so these sums are the bottom edges. Comparing edges instead
  // of tops keeps the check true whatever the two heights are.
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

  // A square video keeps the window's height and narrows its width: 800 x 450 becomes 450 x 450.
  deliver(*window, WindowMessage::VideoSize, {400, 400, false});
  EXPECT_TRUE(wait_until([&] {
    auto g = observer->geometry(id);
    return g[2] == g[3] && g[3] == windowed[3];
  }));
  // Kept as the place and size that leaving full screen must bring back, not the shape from before
  // the video size arrived.
  const auto square = observer->geometry(id);

  observer->tap_key(id, XK_F11);
  // The whole screen of the private server is 1920 x 1080.
  EXPECT_TRUE(wait_until([&] { return observer->geometry(id) == std::array<int, 4>{0, 0, 1920, 1080}; }));
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(window->handles().overlay_state->mutex);
    return window->handles().overlay_state->full_screen;
  }));
  // A held key repeats as presses without releases: ignored.
  observer->send_key(id, XK_Escape, true);
  // The first press leaves full screen. Were this second one taken as a new press, it would find
  // an ordinary window and close it.
  observer->send_key(id, XK_Escape, true);
  observer->send_key(id, XK_Escape, false);
  EXPECT_TRUE(wait_until([&] { return observer->geometry(id) == square; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(window->open()) << "the repeated Escape must not close the window";
  // The release above ended the held key, so this Escape counts as new and, outside full screen,
  // closes the window.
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
  // The middle of the full screen, where the picture is: the old window's centre no longer
  // applies.
  observer->click(id, 960, 540);
  observer->click(id, 960, 540);
  EXPECT_TRUE(wait_until([&] { return observer->geometry(id) == windowed; }));

  // The joining surface's own close button.
  start_connection_tracker(window->handles().tracker());
  float scale = 1;
  {
    // The lock covers only this read and is released before the clicks below, whose handling may
    // need the same state.
    std::lock_guard lock(window->handles().overlay_state->mutex);
    scale = window->handles().overlay_state->overlay_scale;
  }
  // The geometry takes a DPI, and a scale of 1 stands for 96: 1.25 gives 120. Rounding matters for
  // scales that don't come out whole, as 1.1 gives 105.6 and so 106.
  const auto geometry = surface_geometry(windowed[2], windowed[3], static_cast<std::uint32_t>(std::lround(scale * 96)));
  const Box close = surface_close_button(geometry);
  // Four pixels left of the button but level with it, so a hit area that is too wide would close
  // the window here.
  observer->click(id, static_cast<int>(close.left) - 4, static_cast<int>(close.top + 20));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(window->open()) << "beside the button";
  observer->click(id, static_cast<int>((close.left + close.right) / 2), static_cast<int>((close.top + close.bottom) / 2));
  EXPECT_TRUE(wait_until([&] { return !window->open() && observer->map_state(id) == IsUnmapped; }));
}

// Video shown 1:1 with a speaker button and a volume slider laid out by hand, held in view.
void lay_out_controls(const PlaybackWindow& window, Window id, const Observer& observer) {
  // The frame is given the window's own size, so a click at a window position lands on the same
  // position in the frame and the rectangles below can be used as they are.
  const auto size = observer.size(id);
  overlay::OverlayState& state = *window.handles().overlay_state;
  std::lock_guard lock(state.mutex);
  state.frame_width = static_cast<std::uint32_t>(size[0]);
  state.frame_height = static_cast<std::uint32_t>(size[1]);
  state.controls_held_open = true;
  // The speaker spans 20 to 60 both ways, so its middle is (40, 40). The slider spans 100 to 300
  // across and 30 to 50 down, so x = 150 is a quarter along it and x = 250 three quarters.
  state.controls = {{20, 20, 40, 40, overlay::ControlKind::Speaker}, {100, 30, 200, 20, overlay::ControlKind::VolumeSlider}};
}

// Runs the check with the overlay mutex held, so a check should just read the state and not take
// the lock again.
bool overlay_says(const PlaybackWindow& window, const std::function<bool(const overlay::OverlayState&)>& check) {
  std::lock_guard lock(window.handles().overlay_state->mutex);
  return check(*window.handles().overlay_state);
}

TEST_F(PlaybackWindowX11Test, ADoubleClickOnAControlRunsItOnce) {
  auto window = start_playback_window("tandor - viewer", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_TRUE(reveal(*window));
  lay_out_controls(*window, id, *observer);
  observer->click(id, 40, 40);
  observer->click(id, 40, 40);
  // Polling would not do here: it would succeed after the first click, before a second toggle had
  // a chance to undo the mute.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(overlay_says(*window, [](const auto& s) { return s.muted; })) << "muted and unmuted again";
  // A click after the double click's time is a click of its own.
  std::this_thread::sleep_for(400ms);
  observer->click(id, 40, 40);
  EXPECT_TRUE(wait_until([&] { return overlay_says(*window, [](const auto& s) { return !s.muted; }); }));
}

TEST_F(PlaybackWindowX11Test, LosingThePointerGrabEndsAVolumeDrag) {
  auto window = start_playback_window("tandor - viewer", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_TRUE(reveal(*window));
  lay_out_controls(*window, id, *observer);

  // The window goes away mid-drag (minimised, moved to another desktop): its grab goes with it.
  observer->press(id, 150, 40);
  ASSERT_TRUE(wait_until([&] { return overlay_says(*window, [](const auto& s) { return s.volume_dragging; }); }));
  XUnmapWindow(observer->d(), id);
  // XSync sends the request and waits until the server has handled it. X itself ends an active
  // pointer grab when the grabbing window stops being viewable.
  XSync(observer->d(), False);
  EXPECT_TRUE(wait_until([&] { return overlay_says(*window, [](const auto& s) { return !s.volume_dragging; }); }));
  XMapWindow(observer->d(), id);
  XSync(observer->d(), False);
  ASSERT_TRUE(wait_until([&] { return observer->map_state(id) == IsViewable; }));

  // Another client holds the pointer, so the drag never gets it: the press sets the volume only.
  ASSERT_EQ(XGrabPointer(observer->d(), DefaultRootWindow(observer->d()), False, ButtonReleaseMask, GrabModeAsync,
                         GrabModeAsync, 0, 0, CurrentTime),
            GrabSuccess);
  XSync(observer->d(), False);
  std::this_thread::sleep_for(500ms);  // clear of the first press's double click
  observer->press(id, 250, 40);
  // x = 250 is 150 of the slider's 200 pixels along, a volume near 0.75, clear of the quarter set
  // by the first press. The volume must change even though no drag begins.
  EXPECT_TRUE(wait_until(
      [&] { return overlay_says(*window, [](const auto& s) { return s.volume > 0.7 && !s.volume_dragging; }); }));
  XUngrabPointer(observer->d(), CurrentTime);
  XSync(observer->d(), False);
}

TEST_F(PlaybackWindowX11Test, WithoutAWindowManagerTheWindowMovesAndResizesItselfKeepingTheVideoShape) {
  auto window = start_playback_window("tandor - viewer", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();
  const Window id = window_of(*window);
  ASSERT_TRUE(reveal(*window));
  // 1600 x 900 has the shape the window already has, so its size can stay. The message is needed
  // for the resize below, which keeps to the video's shape.
  deliver(*window, WindowMessage::VideoSize, {1600, 900, false});
  const auto before = observer->geometry(id);

  // Started in the middle of the picture, a drag moves the window: the position shifts by (60, 40)
  // and the size stays.
  observer->drag(id, before[2] / 2, before[3] / 2, 60, 40);
  EXPECT_TRUE(wait_until([&] {
    return observer->geometry(id) == std::array<int, 4>{before[0] + 60, before[1] + 40, before[2], before[3]};
  }));

  // The right edge: the height follows the width in the video's 16:9.
  const auto moved = observer->geometry(id);
  // Starts two pixels inside the right edge, which makes the drag a resize and leaves the top left
  // corner in place.
  observer->drag(id, moved[2] - 2, moved[3] / 2, 160, 0);
  const int width = moved[2] + 160;
  // From 640 wide, the new width is 800 and the height 800 / (16 / 9) = 450.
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
  // Once the X window is gone the object must forget its id as well, since the drop below would
  // otherwise act on a window that no longer exists.
  EXPECT_TRUE(wait_until([&] { return !window->open() && window_of(*window) == 0; }));
  // Nothing is left to destroy; the owner's drop still joins cleanly.
  const auto started = std::chrono::steady_clock::now();
  { auto dropped = std::move(*window); }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The same server and observer with openbox managing the windows, so that state changes are
// requests the manager carries out. Where it can't run, the tests are skipped, not failed.
class PlaybackWindowOpenboxTest : public PlaybackWindowX11Test {
 protected:
  void SetUp() override {
    // The base comes first: the manager needs the running server's display name.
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
  // Polled, unlike in the test with two windows, because the manager now has a part in the state
  // and answers in its own time.
  EXPECT_TRUE(wait_until([&] { return observer->has_state(id, "_NET_WM_STATE_ABOVE"); }));

  // The first argument is the switch, and 0 turns it off. The overlay's pin must follow, or its
  // button would show a state the window no longer has.
  deliver(*window, WindowMessage::AlwaysOnTop, {0, 0, false});
  EXPECT_TRUE(wait_until([&] { return !observer->has_state(id, "_NET_WM_STATE_ABOVE"); }));
  {
    std::lock_guard lock(window->handles().overlay_state->mutex);
    EXPECT_FALSE(window->handles().overlay_state->pinned);
  }

  observer->tap_key(id, XK_F11);
  EXPECT_TRUE(wait_until([&] { return observer->has_state(id, "_NET_WM_STATE_FULLSCREEN"); }));
  // The state property alone isn't enough: the manager must also have given the window the whole
  // screen.
  EXPECT_TRUE(wait_until([&] { return observer->geometry(id) == std::array<int, 4>{0, 0, 1920, 1080}; }));
  observer->tap_key(id, XK_F11);
  EXPECT_TRUE(wait_until([&] { return !observer->has_state(id, "_NET_WM_STATE_FULLSCREEN"); }));

  observer->send_delete(id);
  EXPECT_TRUE(wait_until([&] { return !window->open(); }));
}

}  // namespace
}  // namespace tandor::engine::viewer
