// The installed overlay element on a small pipeline: every frame gets a composition, the caps
// reach the overlay state, and while the video stalls the idle redraw pushes marked copies of the
// last frame only as long as the picture would change. With the blend moved to the sink, the
// decoded frame passes untouched and the scaled frame the sink takes carries the controls.

#include "engine/src/viewer/receive/video_overlay.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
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

viewer::PlaybackWindowHandles window_handles() {
  gst_init(nullptr, nullptr);
  viewer::PlaybackWindowHandles handles;
  handles.window_record = std::make_shared<viewer::ViewerWindowRecord>();
  handles.stage_state = std::make_shared<ConnectionStageState>();
  handles.overlay_state = new_overlay_state(false, 0, true, handles.stage_state, system_clock().monotonic_now());
  handles.redraw_worker = std::make_shared<viewer::OverlayRedrawSlot>();
  return handles;
}

void stop_redraw(const viewer::PlaybackWindowHandles& handles) {
  std::function<void()> stop;
  {
    std::lock_guard lock(handles.redraw_worker->mutex);
    stop = std::exchange(handles.redraw_worker->stop, nullptr);
  }
  if (stop) stop();
}

// One black 320 x 180 frame at `pts` into the appsrc.
GstFlowReturn push_black_frame(GstElement* src, GstClockTime pts = 0) {
  GstBuffer* frame = gst_buffer_new_allocate(nullptr, 320 * 180 * 4, nullptr);
  gst_buffer_memset(frame, 0, 0, 320 * 180 * 4);
  GST_BUFFER_PTS(frame) = pts;
  GST_BUFFER_DURATION(frame) = GST_SECOND / 30;
  GstFlowReturn pushed = GST_FLOW_ERROR;
  g_signal_emit_by_name(src, "push-buffer", frame, &pushed);
  gst_buffer_unref(frame);
  return pushed;
}

// A 320 x 180 appsrc into the installed overlay element, then `tail` ending in a fakesink "sink".
struct OverlayPipeline {
  GstElement* pipeline = nullptr;
  GstElement* src = nullptr;
  GstElement* overlay = nullptr;
  GstElement* sink = nullptr;

  OverlayPipeline(const viewer::PlaybackWindowHandles& handles, const std::string& tail) {
    const std::string description =
        "appsrc name=src format=time caps=video/x-raw,format=BGRA,width=320,height=180,framerate=30/1 ! "
        "overlaycomposition name=overlay ! " + tail;
    GError* error = nullptr;
    pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) g_error_free(error);
    if (!pipeline) return;
    src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    overlay = gst_bin_get_by_name(GST_BIN(pipeline), "overlay");
    sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (!viewer::install_video_overlay(overlay, handles)) overlay_installed = false;
  }
  ~OverlayPipeline() {
    if (!pipeline) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement* e : {src, overlay, sink, pipeline}) {
      if (e) gst_object_unref(e);
    }
  }
  bool ready() const { return pipeline && src && overlay && sink && overlay_installed; }
  bool overlay_installed = true;
};

TEST(VideoOverlayElement, CapsReachTheStateAndStalledVideoIsRedrawnWhileThePictureMoves) {
  const viewer::PlaybackWindowHandles handles = window_handles();
  OverlayPipeline p(handles, "fakesink name=sink signal-handoffs=true sync=false");
  ASSERT_TRUE(p.ready());
  Counts counts;
  g_signal_connect(p.sink, "handoff", G_CALLBACK(on_handoff), &counts);
  ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(push_black_frame(p.src), GST_FLOW_OK);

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
}

// A still window's video comes every 67 ms, too seldom for the hand-over's fade, which moves by
// at most 35 ms of its course a draw: while it fades, copies come between real frames even when
// these are never stale; once the surface is retired, frames that keep coming get none.
TEST(VideoOverlayElement, TheHandOverIsDrawnAgainBetweenRealFramesUntilTheSurfaceIsRetired) {
  const viewer::PlaybackWindowHandles handles = window_handles();
  {
    std::lock_guard lock(handles.stage_state->mutex);
    handles.stage_state->started = true;
    handles.stage_state->stage = ConnectionStage::Connected;
  }
  handles.overlay_state->presented->store(true);
  OverlayPipeline p(handles, "fakesink name=sink signal-handoffs=true sync=false");
  ASSERT_TRUE(p.ready());
  Counts counts;
  g_signal_connect(p.sink, "handoff", G_CALLBACK(on_handoff), &counts);
  ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  auto retired = [&] {
    std::lock_guard lock(handles.overlay_state->mutex);
    return handles.overlay_state->surface_retired;
  };
  // Real frames 40 ms apart, so never 50 ms stale.
  GstClockTime pts = 0;
  auto push_frame = [&] {
    const GstFlowReturn pushed = push_black_frame(p.src, pts);
    pts += 40 * GST_MSECOND;
    std::this_thread::sleep_for(40ms);
    return pushed;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!retired() && std::chrono::steady_clock::now() < deadline) ASSERT_EQ(push_frame(), GST_FLOW_OK);
  ASSERT_TRUE(retired());
  // A copy the redraw began before the surface was retired may still be on its way.
  ASSERT_EQ(push_frame(), GST_FLOW_OK);
  const int during_fade = counts.copies.load();
  EXPECT_GT(during_fade, 0);
  EXPECT_EQ(counts.copies_with_pts.load(), 0);

  for (int i = 0; i < 10; ++i) ASSERT_EQ(push_frame(), GST_FLOW_OK);
  EXPECT_EQ(counts.copies.load(), during_fade);
  stop_redraw(handles);
}

// Bytes of the frame that are not zero, and the largest one.
struct Lit {
  std::size_t count = 0;
  std::uint8_t brightest = 0;
};
Lit lit_bytes(GstBuffer* buffer) {
  GstMapInfo map;
  Lit lit;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return lit;
  for (gsize i = 0; i < map.size; ++i) {
    if ((i & 3) == 3) continue;  // padding
    if (map.data[i] != 0) ++lit.count;
    lit.brightest = std::max(lit.brightest, map.data[i]);
  }
  gst_buffer_unmap(buffer, &map);
  return lit;
}

struct Frames {
  std::mutex mutex;
  Lit decoded;  // as the overlay element passes it on
  Lit shown;    // as the sink takes it
  bool shown_any = false;
};

GstPadProbeReturn note_decoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* frames = static_cast<Frames*>(data);
  std::lock_guard lock(frames->mutex);
  frames->decoded = lit_bytes(GST_PAD_PROBE_INFO_BUFFER(info));
  return GST_PAD_PROBE_OK;
}

void note_shown(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
  auto* frames = static_cast<Frames*>(data);
  std::lock_guard lock(frames->mutex);
  frames->shown = lit_bytes(buffer);
  frames->shown_any = true;
}

TEST(VideoOverlayElement, TheSinkBlendsTheControlsIntoTheScaledFrameAndNotesItsFirstFrame) {
  const viewer::PlaybackWindowHandles handles = window_handles();
  OverlayPipeline p(handles,
                    "videoconvert ! videoscale ! video/x-raw,format=BGRx,width=960,height=540 ! "
                    "fakesink name=sink signal-handoffs=true sync=false");
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(viewer::present_overlay_at_sink(p.overlay, p.sink, handles.overlay_state));
  {
    std::lock_guard lock(handles.overlay_state->mutex);
    handles.overlay_state->window_width = 960;
    handles.overlay_state->window_height = 540;
    handles.overlay_state->controls_held_open = true;
  }
  Frames frames;
  GstPad* overlay_out = gst_element_get_static_pad(p.overlay, "src");
  gst_pad_add_probe(overlay_out, GST_PAD_PROBE_TYPE_BUFFER, note_decoded, &frames, nullptr);
  gst_object_unref(overlay_out);
  g_signal_connect(p.sink, "handoff", G_CALLBACK(note_shown), &frames);
  ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  EXPECT_FALSE(handles.overlay_state->presented->load());

  ASSERT_EQ(push_black_frame(p.src), GST_FLOW_OK);
  // The sink notes the frame as it takes it, before its own hand-off signal.
  auto shown = [&] {
    std::lock_guard lock(frames.mutex);
    return frames.shown_any;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!shown() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(shown());
  EXPECT_TRUE(handles.overlay_state->presented->load());
  {
    std::lock_guard lock(frames.mutex);
    EXPECT_EQ(frames.decoded.count, 0u);        // the decoded black frame passed untouched
    EXPECT_GT(frames.shown.count, 960u * 20u);  // the shown one has the controls and the shade
    EXPECT_GT(frames.shown.brightest, 200);     // and ink among them
  }

  stop_redraw(handles);
}

}  // namespace
}  // namespace tandor::engine::overlay
