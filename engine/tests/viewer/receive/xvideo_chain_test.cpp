// The chain the viewer builds for an XVideo sink, run into a stand-in with xvimagesink's caps
// (Xvfb has no XVideo): a small video in a large window reaches the sink scaled to the window,
// its close cross as sharp as over a video shown at its own size, in every format the sink
// takes; a resize is followed; a video no smaller than the window passes at its own size for
// the hardware to scale; and the sink's first frame is the one noted as presented.

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/viewer/receive/video_receive_chain.hpp"
#include "engine/src/viewer/receive/xvideo_scaling.hpp"
#include "engine/tests/overlay/edge_width.hpp"
#include "engine/tests/viewer/receive/receive_test_support.hpp"
#include "engine/tests/viewer/receive/xvideo_stand_in.hpp"

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;

TEST(XvideoInputSize, ScalesUpToTheWindowOnlyWhereTheWindowIsLarger) {
  struct Case {
    PictureSize picture, window;
    std::optional<PictureSize> given;
  };
  const Case cases[] = {
      {{360, 300}, {900, 750}, PictureSize{900, 750}},
      {{640, 480}, {1280, 720}, PictureSize{960, 720}},   // letterboxed: the height decides
      {{361, 301}, {900, 750}, PictureSize{898, 750}},    // even pixels, never past the window
      {{1920, 1080}, {1920, 1080}, std::nullopt},          // the same size
      {{1920, 1080}, {1280, 720}, std::nullopt},           // the hardware shrinks it
      {{1280, 720}, {1281, 721}, std::nullopt},            // larger by less than an even pixel
      {{1920, 1080}, {3840, 1000}, std::nullopt},          // wider but not taller
      {{0, 0}, {900, 750}, std::nullopt},                  // no picture yet
      {{360, 300}, {0, 0}, std::nullopt},                  // no window yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xvideo_input_size(c.picture, c.window), c.given) << c.picture.width << "x" << c.picture.height << " in "
                                                               << c.window.width << "x" << c.window.height;
  }
}

PlaybackWindowHandles handles_without_window() {
  gst_init(nullptr, nullptr);
  PlaybackWindowHandles handles;
  handles.window_record = std::make_shared<ViewerWindowRecord>();
  handles.stage_state = std::make_shared<ConnectionStageState>();
  {
    std::lock_guard lock(handles.stage_state->mutex);
    handles.stage_state->started = true;
    handles.stage_state->stage = ConnectionStage::Connected;  // no joining surface over the video
  }
  handles.overlay_state = overlay::new_overlay_state(false, 0, false, handles.stage_state, system_clock().monotonic_now());
  handles.redraw_worker = std::make_shared<OverlayRedrawSlot>();
  return handles;
}

void set_window(const PlaybackWindowHandles& handles, std::uint32_t width, std::uint32_t height) {
  std::lock_guard lock(handles.overlay_state->mutex);
  handles.overlay_state->window_width = width;
  handles.overlay_state->window_height = height;
  handles.overlay_state->controls_held_open = true;
}

void stop_redraw(const PlaybackWindowHandles& handles) {
  std::function<void()> stop;
  {
    std::lock_guard lock(handles.redraw_worker->mutex);
    stop = std::exchange(handles.redraw_worker->stop, nullptr);
  }
  if (stop) stop();
}

// A black live picture of the given format and size through the XVideo chain into the stand-in.
struct XvideoChain {
  GstPtr<GstElement> pipeline;
  GstElement* sink = nullptr;

  XvideoChain(const PlaybackWindowHandles& handles, const std::string& format, int width, int height) {
    pipeline = testing::new_pipeline();
    GError* error = nullptr;
    const std::string description = "videotestsrc pattern=black is-live=true ! capsfilter caps=video/x-raw,format=" + format +
                                    ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                                    ",framerate=30/1";
    GstElement* source = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) g_error_free(error);
    Result<ReceiveElement> stand_in = testing::make_xvideo_stand_in("watch");
    if (!source || !stand_in) return;
    sink = stand_in->element.get();
    Result<std::vector<ReceiveElement>> display =
        make_window_display_into(handles, "watch", std::move(*stand_in), WindowSink::XVideo);
    if (!display) {
      ADD_FAILURE() << display.error().full();
      sink = nullptr;
      return;
    }
    std::vector<GstElement*> chain{source};
    for (const ReceiveElement& e : *display) chain.push_back(e.element.get());
    for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline.get()), e);
    for (std::size_t i = 1; i < chain.size(); ++i) {
      if (!gst_element_link(chain[i - 1], chain[i])) sink = nullptr;
    }
  }
  ~XvideoChain() {
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
  bool play() {
    return sink && gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  }
};

// The newest frame the stand-in took, mapped for reading.
struct Shown {
  GstSample* sample = nullptr;
  GstVideoInfo info{};
  GstVideoFrame frame{};
  bool mapped = false;

  explicit Shown(GstElement* sink) {
    g_signal_emit_by_name(sink, "try-pull-sample", static_cast<GstClockTime>(200 * GST_MSECOND), &sample);
    if (!sample || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return;
    mapped = gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ);
  }
  ~Shown() {
    if (mapped) gst_video_frame_unmap(&frame);
    if (sample) gst_sample_unref(sample);
  }
  int width() const { return GST_VIDEO_INFO_WIDTH(&info); }
  int height() const { return GST_VIDEO_INFO_HEIGHT(&info); }
  // Luma, or green for RGB: the ink is bright in both.
  int brightness(int x, int y) const {
    const int c = GST_VIDEO_INFO_IS_YUV(&info) ? 0 : 1;
    const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
    return data[y * GST_VIDEO_FRAME_COMP_STRIDE(&frame, c) + x * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c)];
  }
  // At window pixel (x, y) when the frame is shown `scale` times its size: what a bilinear
  // scaler, as the XVideo hardware has, makes of the two nearest pixels of the row.
  int seen_at(int x, int y, float scale) const {
    const float source = std::clamp((static_cast<float>(x) + 0.5f) / scale - 0.5f, 0.0f, static_cast<float>(width() - 1));
    const int left = static_cast<int>(source);
    const int right = std::min(left + 1, width() - 1);
    const float t = source - static_cast<float>(left);
    const int row = std::min(static_cast<int>(static_cast<float>(y) / scale), height() - 1);
    return static_cast<int>(std::lround(static_cast<float>(brightness(left, row)) * (1 - t) +
                                        static_cast<float>(brightness(right, row)) * t));
  }
};

std::optional<overlay::ControlRect> close_control(const PlaybackWindowHandles& handles, int width, int height) {
  std::lock_guard lock(handles.overlay_state->mutex);
  if (handles.overlay_state->frame_width != static_cast<std::uint32_t>(width)) return std::nullopt;
  // The new frame size lands before the controls laid out in it.
  for (const auto& r : handles.overlay_state->controls) {
    if (r.kind == overlay::ControlKind::Close && r.x + r.width <= width && r.y + r.height <= height) return r;
  }
  return std::nullopt;
}

struct CrossSeen {
  int shown_width = 0;
  int shown_height = 0;
  int edge = 0;  // widest edge across the cross, in window pixels
};

// Plays a video of the given size into a 900 x 750 window and measures the close cross a little
// above its middle, where its two strokes stand apart, as the window shows the frame the sink takes.
std::optional<CrossSeen> cross_on_sink(const std::string& format, int width, int height) {
  const PlaybackWindowHandles handles = handles_without_window();
  set_window(handles, 900, 750);
  XvideoChain chain(handles, format, width, height);
  if (!chain.play()) {
    ADD_FAILURE() << format << ": the chain did not play";
    return std::nullopt;
  }
  std::optional<CrossSeen> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    const std::optional<overlay::ControlRect> close = close_control(handles, width, height);
    Shown shown(chain.sink);
    if (!close || !shown.mapped) continue;
    const float k = 900.0f / static_cast<float>(width);             // video pixels to window pixels
    const float scale = 900.0f / static_cast<float>(shown.width());  // what the hardware would scale by
    const int row = static_cast<int>((close->y + close->height * 0.42f) * k);
    std::vector<int> brightness;
    for (int x = static_cast<int>(close->x * k); x < static_cast<int>((close->x + close->width) * k); ++x) {
      brightness.push_back(shown.seen_at(x, row, scale));
    }
    if (brightness.empty() || *std::max_element(brightness.begin(), brightness.end()) <= 150) continue;
    seen = CrossSeen{shown.width(), shown.height(), engine::testing::widest_edge(brightness)};
  }
  EXPECT_TRUE(handles.overlay_state->presented->load()) << format;
  stop_redraw(handles);
  return seen;
}

TEST(XvideoChain, ASmallVideoReachesTheSinkAtTheWindowsSizeWithAsSharpAControlInEveryFormat) {
  for (const char* format : {"I420", "YV12", "NV12", "YUY2", "UYVY", "BGRx"}) {
    const std::optional<CrossSeen> full = cross_on_sink(format, 900, 750);
    const std::optional<CrossSeen> small = cross_on_sink(format, 360, 300);
    ASSERT_TRUE(full && small) << format << ": the close cross never showed";
    EXPECT_EQ(small->shown_width, 900) << format;
    EXPECT_EQ(small->shown_height, 750) << format;
    EXPECT_LE(small->edge, full->edge + 1) << format << ": full size " << full->edge << " px, scaled up " << small->edge
                                           << " px";
  }
}

TEST(XvideoChain, FollowsTheWindowAndLeavesShrinkingToTheHardware) {
  const PlaybackWindowHandles handles = handles_without_window();
  set_window(handles, 900, 750);
  XvideoChain chain(handles, "I420", 360, 300);
  EXPECT_FALSE(handles.overlay_state->presented->load());
  ASSERT_TRUE(chain.play());
  auto shown_size = [&](int width, int height) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      Shown shown(chain.sink);
      if (shown.mapped && shown.width() == width && shown.height() == height) return true;
    }
    return false;
  };
  EXPECT_TRUE(shown_size(900, 750));
  EXPECT_TRUE(handles.overlay_state->presented->load());
  set_window(handles, 1080, 1080);
  EXPECT_TRUE(shown_size(360 * 3, 300 * 3));
  set_window(handles, 320, 240);  // smaller than the video: it comes as it is
  EXPECT_TRUE(shown_size(360, 300));
  stop_redraw(handles);
}

}  // namespace
}  // namespace tandor::engine::viewer
