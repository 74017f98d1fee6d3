// The overlay on real frames in the viewer window on a private X server: the window fits itself
// to the video's shape, the controls show over the picture on hover, and a click on one works.

#include <gst/gst.h>
#include <gst/video/videooverlay.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/src/overlay/video_overlay.hpp"
#include "engine/src/viewer/window/playback_window.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/tests/xvfb.hpp"

// Xlib last: its macros would otherwise rewrite the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class Observer {
 public:
  explicit Observer(const std::string& display) : connection_(*x11::Connection::open(display)) {}
  Display* d() const { return connection_.display(); }
  std::array<int, 2> size(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(d(), w, &a);
    return {a.width, a.height};
  }
  std::array<int, 3> pixel(Window w, int x, int y) const {
    XImage* image = XGetImage(d(), w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
  void move_pointer(Window w, int x, int y) const {
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.window = w;
    motion.xmotion.root = DefaultRootWindow(d());
    motion.xmotion.x = x;
    motion.xmotion.y = y;
    motion.xmotion.same_screen = True;
    XSendEvent(d(), w, False, PointerMotionMask, &motion);
    XSync(d(), False);
  }
  void click(Window w, int x, int y) const {
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent event{};
      event.xbutton.type = type;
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

 private:
  x11::Connection connection_;
};

struct Pipeline {
  GstElement* pipeline = nullptr;
  ~Pipeline() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
};

class OverlayWindowX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new x11::testing::Xvfb();
    if (server->running()) setenv("DISPLAY", server->display().c_str(), 1);
    gst_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static x11::testing::Xvfb* server;
};

x11::testing::Xvfb* OverlayWindowX11Test::server = nullptr;

Window window_of(const PlaybackWindow& window) {
  std::lock_guard lock(window.handles().window_record->mutex);
  return window.handles().window_record->window.value_or(0);
}

TEST_F(OverlayWindowX11Test, TheWindowFitsTheVideoAndItsControlsShowAndRespond) {
  ASSERT_TRUE(server->running()) << "Xvfb did not start";
  Observer observer(server->display());
  auto window = start_playback_window("tandor - viewer", false, 0, 1280, 720);
  ASSERT_TRUE(window) << window.error().full();
  const PlaybackWindowHandles& handles = window->handles();
  const Window id = window_of(*window);
  {
    std::lock_guard lock(handles.window_record->mutex);
    handles.window_record->deliver(WindowMessage::Reveal, true);
  }
  {
    std::lock_guard lock(handles.stage_state->mutex);
    handles.stage_state->started = true;
    handles.stage_state->stage = ConnectionStage::Connected;
  }

  Pipeline p;
  GError* error = nullptr;
  p.pipeline = gst_parse_launch(
      "videotestsrc pattern=black is-live=true ! video/x-raw,width=640,height=480,framerate=30/1 ! "
      "overlaycomposition name=overlay ! videoconvert ! videoscale ! ximagesink name=sink sync=false",
      &error);
  ASSERT_TRUE(p.pipeline) << (error ? error->message : "");
  GstElement* overlay = gst_bin_get_by_name(GST_BIN(p.pipeline), "overlay");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p.pipeline), "sink");
  ASSERT_TRUE(overlay::install_video_overlay(overlay, handles));
  gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), id);
  overlay::hook_sink_present(sink, handles.overlay_state);
  gst_object_unref(overlay);
  gst_object_unref(sink);
  ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  // The 1280 x 720 box (at the server's DPI) takes the 4:3 video at its full height.
  const auto box = observer.size(id);
  EXPECT_TRUE(wait_until([&] {
    const auto s = observer.size(id);
    return s[1] == box[1] && std::abs(s[0] * 3 - s[1] * 4) <= 3;
  })) << observer.size(id)[0] << "x" << observer.size(id)[1];
  const auto fitted = observer.size(id);
  const float k = static_cast<float>(fitted[0]) / 640.0f;

  // The surface fades out, then the pointer wakes the controls: the close cross shows over the black picture.
  auto centre_of = [&](overlay::ControlKind kind) -> std::optional<std::array<int, 2>> {
    std::lock_guard lock(handles.overlay_state->mutex);
    for (const auto& r : handles.overlay_state->controls) {
      if (r.kind == kind) {
        return std::array<int, 2>{static_cast<int>((r.x + r.width / 2) * k), static_cast<int>((r.y + r.height / 2) * k)};
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(handles.overlay_state->mutex);
    return handles.overlay_state->surface_retired;
  }));
  observer.move_pointer(id, fitted[0] / 2, fitted[1] / 2);
  ASSERT_TRUE(wait_until([&] { return centre_of(overlay::ControlKind::Pin).has_value(); }));
  // The cross of the close button is drawn through its middle.
  const auto close = *centre_of(overlay::ControlKind::Close);
  EXPECT_TRUE(wait_until([&] { return observer.pixel(id, close[0], close[1])[0] > 150; }))
      << observer.pixel(id, close[0], close[1])[0];
  EXPECT_LT(observer.pixel(id, fitted[0] / 2, fitted[1] / 2)[0], 40);  // the picture itself stays black

  const auto pin = *centre_of(overlay::ControlKind::Pin);
  observer.move_pointer(id, pin[0], pin[1]);
  observer.click(id, pin[0], pin[1]);
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(handles.overlay_state->mutex);
    return handles.overlay_state->pinned;
  }));
}

}  // namespace
}  // namespace tandor::engine::viewer
