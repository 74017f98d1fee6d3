// The installed overlay element on a small pipeline: every frame gets a composition, the caps
// reach the overlay state, and while the video stalls the idle redraw pushes marked copies of the
// last frame only as long as the picture would change.

#include "engine/src/overlay/video_overlay.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/src/overlay/draw/idle_redraw.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;

struct Counts {
  std::atomic<int> real{0};
  std::atomic<int> copies{0};
  std::atomic<int> copies_with_pts{0};
};

void on_handoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
  auto* counts = static_cast<Counts*>(data);
  if (has_overlay_redraw_meta(buffer)) {
    ++counts->copies;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) ++counts->copies_with_pts;
  } else {
    ++counts->real;
  }
}

TEST(VideoOverlayElement, CapsReachTheStateAndStalledVideoIsRedrawnWhileThePictureMoves) {
  gst_init(nullptr, nullptr);
  viewer::PlaybackWindowHandles handles;
  handles.window_record = std::make_shared<viewer::ViewerWindowRecord>();
  handles.stage_state = std::make_shared<viewer::ConnectionStageState>();
  handles.overlay_state = new_overlay_state(false, 0, true, handles.stage_state, system_clock().monotonic_now());
  handles.redraw_worker = std::make_shared<viewer::OverlayRedrawSlot>();

  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=src format=time caps=video/x-raw,format=BGRA,width=320,height=180,framerate=30/1 ! "
      "overlaycomposition name=overlay ! fakesink name=sink signal-handoffs=true sync=false",
      &error);
  ASSERT_TRUE(pipeline) << (error ? error->message : "");
  GstElement* overlay = gst_bin_get_by_name(GST_BIN(pipeline), "overlay");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  ASSERT_TRUE(install_video_overlay(overlay, handles));
  Counts counts;
  g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &counts);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBuffer* frame = gst_buffer_new_allocate(nullptr, 320 * 180 * 4, nullptr);
  gst_buffer_memset(frame, 0, 0, 320 * 180 * 4);
  GST_BUFFER_PTS(frame) = 0;
  GST_BUFFER_DURATION(frame) = GST_SECOND / 30;
  GstFlowReturn pushed = GST_FLOW_ERROR;
  g_signal_emit_by_name(src, "push-buffer", frame, &pushed);
  gst_buffer_unref(frame);
  ASSERT_EQ(pushed, GST_FLOW_OK);

  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (counts.real.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(counts.real.load(), 1);
  {
    std::lock_guard lock(handles.overlay_state->mutex);
    EXPECT_EQ(handles.overlay_state->frame_width, 320u);
    EXPECT_EQ(handles.overlay_state->frame_rate, 30.0);
    EXPECT_FALSE(handles.overlay_state->controls.empty());  // the draw handler composed the controls
  }
  // The controls woke with the first size and fade in: copies keep coming while they move...
  std::this_thread::sleep_for(400ms);
  EXPECT_GT(counts.copies.load(), 0);
  // ...and stop once the picture holds still (fully shown, well inside the 3.5 s hold).
  std::this_thread::sleep_for(300ms);
  const int settled = counts.copies.load();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(counts.copies.load(), settled);
  EXPECT_EQ(counts.copies_with_pts.load(), 0);
  EXPECT_EQ(counts.real.load(), 1);

  // Stopping joins the worker: no copy after it, however the picture changes.
  std::function<void()> stop;
  {
    std::lock_guard lock(handles.redraw_worker->mutex);
    stop = std::exchange(handles.redraw_worker->stop, nullptr);
  }
  ASSERT_TRUE(stop);
  stop();
  {
    std::lock_guard lock(handles.overlay_state->mutex);
    handles.overlay_state->muted = true;
  }
  const int stopped = counts.copies.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(counts.copies.load(), stopped);

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(overlay);
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace tandor::engine::overlay
