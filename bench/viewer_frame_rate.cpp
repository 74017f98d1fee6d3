// Frames the viewer window's sink shows per second at 1080p60, with the controls shown (pinned
// open, as `tandor preview --pin`) and hidden, side by side: the preview's pipeline (a test
// pattern through the overlay, conversion and scaling into the window) on a private Xvfb, in a
// 1280 x 720 window and full screen at 1920 x 1080, for the preview's default still pattern and
// the moving ball. The sink's own count of rendered and dropped frames is read over 5 s of each;
// three rounds, interleaved, print their median and range. Printed before them, each pattern's
// source alone and unpaced tells a slow source from a slow window: the ball takes much of a core.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/src/preview/preview_command.hpp"
#include "engine/src/preview/preview_pipeline.hpp"
#include "engine/src/viewer/window/playback_window.hpp"
#include "platform/x11/tests/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tandor::engine;

constexpr auto kMeasureFor = 5s;

struct SinkCounts {
  std::uint64_t rendered = 0;
  std::uint64_t dropped = 0;
};

SinkCounts sink_counts(GstElement* pipeline) {
  SinkCounts counts;
  GstIterator* sinks = gst_bin_iterate_sinks(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
    auto* sink = GST_ELEMENT(g_value_get_object(&item));
    GstStructure* stats = nullptr;
    g_object_get(sink, "stats", &stats, nullptr);
    if (stats) {
      guint64 value = 0;
      if (gst_structure_get_uint64(stats, "rendered", &value)) counts.rendered += value;
      if (gst_structure_get_uint64(stats, "dropped", &value)) counts.dropped += value;
      gst_structure_free(stats);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(sinks);
  return counts;
}

bool controls_hidden(overlay::OverlayState& state) {
  std::lock_guard lock(state.mutex);
  return overlay::controls_visibility(state, tandor::system_clock().monotonic_now()) == 0;
}

// Frames a second the pattern source makes alone, as fast as it can, on its one thread.
double source_rate(const char* pattern) {
  constexpr int kFrames = 120;
  const std::string description = std::string("videotestsrc pattern=") + pattern + " num-buffers=" +
                                  std::to_string(kFrames) +
                                  " ! video/x-raw,format=BGRA,width=1920,height=1080,framerate=60/1 ! fakesink sync=false";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline == nullptr) return 0;
  const auto start = std::chrono::steady_clock::now();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* done = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool ended = done != nullptr && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
  if (done != nullptr) gst_message_unref(done);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ended ? kFrames / seconds : 0;
}

struct Rate {
  double shown = 0;
  double dropped = 0;
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
};

std::optional<Rate> run(const char* pattern, std::int32_t width, std::int32_t height, bool shown) {
  auto window = viewer::start_playback_window("tandor - preview", false, 0, width, height);
  if (!window) {
    std::printf("viewer window failed: %s\n", window.error().full().c_str());
    return std::nullopt;
  }
  const viewer::PlaybackWindowHandles& handles = window->handles();
  Preview options;
  options.pin = shown;
  {
    std::lock_guard lock(handles.overlay_state->mutex);
    preview::apply_preview_options(*handles.overlay_state, options);
  }
  auto pipeline = preview::run_preview({1920, 1080, 60, pattern, std::nullopt}, handles, false);
  if (!pipeline) {
    std::printf("preview pipeline failed: %s\n", pipeline.error().full().c_str());
    return std::nullopt;
  }
  gst_element_set_state(pipeline->get(), GST_STATE_PLAYING);
  viewer::request_window_reveal(handles.tracker());
  std::this_thread::sleep_for(1s);
  // The first frame wakes the controls; hidden means waiting until they have faded out.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!shown && !controls_hidden(*handles.overlay_state) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  const SinkCounts before = sink_counts(pipeline->get());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kMeasureFor);
  const SinkCounts after = sink_counts(pipeline->get());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gst_element_set_state(pipeline->get(), GST_STATE_NULL);
  Rate rate{static_cast<double>(after.rendered - before.rendered) / seconds,
            static_cast<double>(after.dropped - before.dropped) / seconds};
  std::lock_guard lock(handles.overlay_state->mutex);
  rate.window_width = handles.overlay_state->window_width;
  rate.window_height = handles.overlay_state->window_height;
  return rate;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tandor::x11::testing::Xvfb server;
  if (!server.running()) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", server.display().c_str(), 1);
  gst_init(nullptr, nullptr);
  struct Config {
    const char* pattern;
    std::int32_t width, height;
    bool shown;
    std::vector<Rate> rates;
  };
  std::vector<Config> configs;
  for (const char* pattern : {"smpte", "ball"}) {
    for (auto [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
      for (bool shown : {false, true}) configs.push_back({pattern, width, height, shown, {}});
    }
  }
  for (int round = 0; round < 3; ++round) {
    for (Config& c : configs) {
      if (auto rate = run(c.pattern, c.width, c.height, c.shown)) c.rates.push_back(*rate);
    }
  }
  for (const char* pattern : {"smpte", "ball"}) {
    std::printf("1080p60 %-5s source alone, as fast as it can: %5.1f fps\n", pattern, source_rate(pattern));
  }
  for (Config& c : configs) {
    if (c.rates.empty()) continue;
    std::sort(c.rates.begin(), c.rates.end(), [](const Rate& a, const Rate& b) { return a.shown < b.shown; });
    const Rate& median = c.rates[c.rates.size() / 2];
    std::printf("1080p60 %-5s in a %4ux%-4u window, controls %-6s  %5.1f fps shown (%4.1f to %4.1f)   %4.1f fps dropped late\n",
                c.pattern, median.window_width, median.window_height, c.shown ? "shown" : "hidden", median.shown,
                c.rates.front().shown, c.rates.back().shown, median.dropped);
  }
  return 0;
}
