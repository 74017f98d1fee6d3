// The overlay on real frames in the viewer window on a private X server: the window fits itself
// to the video's shape, the controls show over the picture on hover, a click on one works, and a
// small video scaled up keeps controls as sharp as a video shown at its own size.

#include <gst/gst.h>
#include <gst/video/videooverlay.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/src/viewer/receive/video_overlay.hpp"
#include "engine/src/viewer/window/playback_window.hpp"
#include "engine/tests/overlay/edge_width.hpp"
#include "platform/x11/connection.hpp"
#include "engine/tests/viewer/window/window_observer.hpp"
#include "platform/x11/tests/xvfb.hpp"

// Xlib last: its macros would otherwise rewrite the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;

using testing::Observer;
using testing::wait_until;
using testing::window_of;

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

// A black live picture of the given size through the overlay, converted and scaled for the
// window as the viewer's video branch does.
void play(Pipeline& p, const PlaybackWindowHandles& handles, Window window, int width, int height) {
  GError* error = nullptr;
  const std::string description = "videotestsrc pattern=black is-live=true ! video/x-raw,width=" + std::to_string(width) +
                                  ",height=" + std::to_string(height) +
                                  ",framerate=30/1 ! overlaycomposition name=overlay ! videoconvert ! videoscale ! "
                                  "ximagesink name=sink sync=false";
  p.pipeline = gst_parse_launch(description.c_str(), &error);
  ASSERT_TRUE(p.pipeline) << (error ? error->message : "");
  GstElement* overlay = gst_bin_get_by_name(GST_BIN(p.pipeline), "overlay");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(p.pipeline), "sink");
  ASSERT_TRUE(viewer::install_video_overlay(overlay, handles));
  gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), window);
  ASSERT_TRUE(viewer::present_overlay_at_sink(overlay, sink, handles.overlay_state));
  gst_object_unref(overlay);
  gst_object_unref(sink);
  ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
}

// The window shown, with the connection already connected so no joining surface covers the video.
void show_connected(const PlaybackWindowHandles& handles) {
  {
    std::lock_guard lock(handles.window_record->mutex);
    handles.window_record->deliver(WindowMessage::Reveal, true);
  }
  std::lock_guard lock(handles.stage_state->mutex);
  handles.stage_state->started = true;
  handles.stage_state->stage = ConnectionStage::Connected;
}

TEST_F(OverlayWindowX11Test, TheWindowFitsTheVideoAndItsControlsShowAndRespond) {
  ASSERT_TRUE(server->running()) << "Xvfb did not start";
  Observer observer(server->display());
  auto window = start_playback_window("tandor - viewer", false, 0, 1280, 720);
  ASSERT_TRUE(window) << window.error().full();
  const PlaybackWindowHandles& handles = window->handles();
  const Window id = window_of(*window);
  show_connected(handles);

  Pipeline p;
  play(p, handles, id, 640, 480);
  if (HasFatalFailure()) return;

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

using engine::testing::widest_edge;

TEST_F(OverlayWindowX11Test, ASmallVideoScaledUpKeepsTheCloseCrossAsSharpAsAtFullSize) {
  ASSERT_TRUE(server->running()) << "Xvfb did not start";
  Observer observer(server->display());
  auto window = start_playback_window("tandor - viewer", false, 0, 900, 750);
  ASSERT_TRUE(window) << window.error().full();
  const PlaybackWindowHandles& handles = window->handles();
  const Window id = window_of(*window);
  show_connected(handles);
  {
    std::lock_guard lock(handles.overlay_state->mutex);
    handles.overlay_state->controls_held_open = true;
    handles.overlay_state->animations_enabled = false;
  }
  const auto box = observer.size(id);

  // The edge widths across the cross, a little above its middle where its two strokes stand apart.
  auto cross_edges = [&](int width, int height) -> std::optional<int> {
    Pipeline p;
    play(p, handles, id, width, height);
    if (HasFatalFailure()) return std::nullopt;
    std::optional<overlay::ControlRect> close;
    const bool shown = wait_until([&] {
      std::lock_guard lock(handles.overlay_state->mutex);
      if (handles.overlay_state->frame_width != static_cast<std::uint32_t>(width)) return false;
      // The new frame size lands before the controls laid out in it: rectangles from the last
      // size would lie outside this frame.
      for (const auto& r : handles.overlay_state->controls) {
        if (r.kind == overlay::ControlKind::Close && r.x + r.width <= width && r.y + r.height <= height) close = r;
      }
      return close.has_value();
    });
    if (!shown) return std::nullopt;
    const auto size = observer.size(id);
    const float k = static_cast<float>(size[0]) / static_cast<float>(width);
    const int left = static_cast<int>(close->x * k);
    const int right = static_cast<int>((close->x + close->width) * k);
    const int row = static_cast<int>((close->y + close->height * 0.42f) * k);
    std::vector<int> brightness;
    wait_until([&] {
      brightness.clear();
      for (int x = left; x < right; ++x) brightness.push_back(observer.pixel(id, x, row)[0]);
      return *std::max_element(brightness.begin(), brightness.end()) > 150;
    });
    EXPECT_GT(*std::max_element(brightness.begin(), brightness.end()), 150) << width << "x" << height;
    return widest_edge(brightness);
  };
  const std::optional<int> full = cross_edges(box[0], box[1]);
  const std::optional<int> small = cross_edges(box[0] * 2 / 5, box[1] * 2 / 5);
  ASSERT_TRUE(full && small);
  EXPECT_LE(*small, *full + 1) << "full size " << *full << " px, scaled up " << *small << " px";
}

}  // namespace
}  // namespace tandor::engine::viewer
