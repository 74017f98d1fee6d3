// Frames the viewer window's sink shows per second at 1080p60, with the controls shown (pinned
// open, as `tandor preview --pin`) and hidden, side by side, in a 1280 x 720 window and full
// screen at 1920 x 1080, on a private Xvfb:
// - the preview's pipeline (a BGRA test pattern through the overlay, conversion and scaling into
//   the window) for its default still pattern and the moving ball;
// - I420 frames as the decoder gives them, through the plain X path (conversion to the window's
//   BGRx and scaling, ximagesink) and through the chain built for an XVideo sink, into a stand-in
//   with xvimagesink's caps (Xvfb has no XVideo; the hardware's own scaling and conversion cost
//   the processor nothing and are not in the figures); and 720p60 in the full-screen window with
//   the controls shown, which the XVideo chain scales up before its sink.
// The sink's own count of rendered and dropped frames is read over 5 s of each, with the CPU time
// the process spent meanwhile (and the X server's, which takes the plain path's pictures); three
// rounds, interleaved, print their median and range. Printed before them, each source alone
// tells a slow source from a slow window: the ball takes much of a core.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "engine/src/preview/preview_command.hpp"
#include "engine/src/preview/preview_pipeline.hpp"
#include "engine/src/viewer/receive/video_receive_chain.hpp"
#include "engine/src/viewer/window/playback_window.hpp"
#include "engine/tests/viewer/receive/xvideo_stand_in.hpp"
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
double source_rate(const char* pattern, const char* format) {
  constexpr int kFrames = 120;
  const std::string description = std::string("videotestsrc pattern=") + pattern + " num-buffers=" +
                                  std::to_string(kFrames) + " ! video/x-raw,format=" + format +
                                  ",width=1920,height=1080,framerate=60/1 ! fakesink sync=false";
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

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// User and system time of our child Xvfb, from /proc.
double x_server_cpu_seconds() {
  const pid_t self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || line.substr(open + 1, close - open - 1) != "Xvfb") continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13 || std::stol(fields[1]) != self) continue;  // fields from the state on
    return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return 0;
}

// What feeds the window and what shows it.
enum class Chain { Preview, PlainI420, XvideoI420, Plain720p, Xvideo720p };

const char* chain_name(Chain chain) {
  switch (chain) {
    case Chain::Preview: return "1080p60 preview";
    case Chain::PlainI420: return "1080p60 I420 plain X";
    case Chain::XvideoI420: return "1080p60 I420 XVideo";
    case Chain::Plain720p: return "720p60 I420 plain X";
    case Chain::Xvideo720p: return "720p60 I420 XVideo";
  }
  return "";
}

constexpr const char* kDecodedSource =
    "videotestsrc pattern=smpte ! video/x-raw,format=I420,width=1920,height=1080,framerate=60/1,pixel-aspect-ratio=1/1 ! queue";
// A video smaller than a full-screen window: the XVideo chain scales it up before the sink.
constexpr const char* kSmallDecodedSource =
    "videotestsrc pattern=smpte ! video/x-raw,format=I420,width=1280,height=720,framerate=60/1,pixel-aspect-ratio=1/1 ! queue";

bool is_xvideo(Chain chain) { return chain == Chain::XvideoI420 || chain == Chain::Xvideo720p; }
bool is_small(Chain chain) { return chain == Chain::Plain720p || chain == Chain::Xvideo720p; }

// Decoded-like I420 frames into the window's display chain, as the viewer builds it for `chain`.
tandor::Result<GstPtr<GstElement>> decoded_pipeline(const viewer::PlaybackWindowHandles& handles, Chain chain) {
  GstPtr<GstElement> pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* source = gst_parse_bin_from_description(is_small(chain) ? kSmallDecodedSource : kDecodedSource, TRUE, nullptr);
  if (!source) return tandor::fail("the source did not parse");
  tandor::Result<std::vector<viewer::ReceiveElement>> display = tandor::fail("no chain");
  if (is_xvideo(chain)) {
    tandor::Result<viewer::ReceiveElement> stand_in = viewer::testing::make_xvideo_stand_in("bench");
    if (!stand_in) return tandor::fail(std::move(stand_in.error()));
    display = viewer::make_window_display_into(handles, "bench", std::move(*stand_in), viewer::WindowSink::XVideo);
  } else {
    display = viewer::make_window_display(handles, "bench");
  }
  if (!display) return tandor::fail(std::move(display.error()));
  std::vector<GstElement*> elements{source};
  for (const viewer::ReceiveElement& e : *display) elements.push_back(e.element.get());
  for (GstElement* e : elements) gst_bin_add(GST_BIN(pipeline.get()), e);
  for (std::size_t i = 1; i < elements.size(); ++i) {
    if (!gst_element_link(elements[i - 1], elements[i])) return tandor::fail("the chain did not link");
  }
  return pipeline;
}

struct Rate {
  double shown = 0;
  double dropped = 0;
  double cpu = 0;       // seconds a second, this process
  double x_server = 0;  // the same, Xvfb
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
};

std::optional<Rate> run(Chain chain, const char* pattern, std::int32_t width, std::int32_t height, bool shown) {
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
  auto pipeline = chain == Chain::Preview ? preview::run_preview({1920, 1080, 60, pattern, std::nullopt}, handles, false)
                                          : decoded_pipeline(handles, chain);
  if (!pipeline) {
    std::printf("%s pipeline failed: %s\n", chain_name(chain), pipeline.error().full().c_str());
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
  const double cpu_before = process_cpu_seconds();
  const double x_before = x_server_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kMeasureFor);
  const SinkCounts after = sink_counts(pipeline->get());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = (process_cpu_seconds() - cpu_before) / seconds;
  const double x_server = (x_server_cpu_seconds() - x_before) / seconds;
  gst_element_set_state(pipeline->get(), GST_STATE_NULL);
  Rate rate{static_cast<double>(after.rendered - before.rendered) / seconds,
            static_cast<double>(after.dropped - before.dropped) / seconds, cpu, x_server, 0, 0};
  std::lock_guard lock(handles.overlay_state->mutex);
  rate.window_width = handles.overlay_state->window_width;
  rate.window_height = handles.overlay_state->window_height;
  return rate;
}

// The process's CPU time a second, feeding a sink that only counts, for the source alone.
double source_cpu(const char* description) {
  const std::string full = std::string(description) + " ! fakesink sync=true";
  GstElement* pipeline = gst_parse_launch(full.c_str(), nullptr);
  if (pipeline == nullptr) return 0;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::this_thread::sleep_for(1s);
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(kMeasureFor);
  const double cpu = (process_cpu_seconds() - before) / std::chrono::duration<double>(kMeasureFor).count();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return cpu;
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
    Chain chain;
    const char* pattern;
    std::int32_t width, height;
    bool shown;
    std::vector<Rate> rates;
  };
  std::vector<Config> configs;
  auto add = [&](Chain chain, const char* pattern) {
    for (auto [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
      for (bool shown : {false, true}) configs.push_back({chain, pattern, width, height, shown, {}});
    }
  };
  add(Chain::Preview, "smpte");
  add(Chain::Preview, "ball");
  add(Chain::PlainI420, "smpte");
  add(Chain::XvideoI420, "smpte");
  for (Chain chain : {Chain::Plain720p, Chain::Xvideo720p}) configs.push_back({chain, "smpte", 1920, 1080, true, {}});
  for (int round = 0; round < 3; ++round) {
    for (Config& c : configs) {
      if (auto rate = run(c.chain, c.pattern, c.width, c.height, c.shown)) c.rates.push_back(*rate);
    }
  }
  for (const char* pattern : {"smpte", "ball"}) {
    std::printf("1080p60 %-5s BGRA source alone, as fast as it can: %5.1f fps\n", pattern, source_rate(pattern, "BGRA"));
  }
  std::printf("1080p60 smpte I420 source alone, as fast as it can: %5.1f fps; paced at 60 fps it takes %.2f s of CPU a second\n",
              source_rate("smpte", "I420"), source_cpu(kDecodedSource));
  std::printf("720p60 smpte I420 source alone, paced at 60 fps, takes %.2f s of CPU a second\n", source_cpu(kSmallDecodedSource));
  for (Config& c : configs) {
    if (c.rates.empty()) continue;
    std::sort(c.rates.begin(), c.rates.end(), [](const Rate& a, const Rate& b) { return a.shown < b.shown; });
    const Rate& median = c.rates[c.rates.size() / 2];
    std::vector<double> cpu;
    std::vector<double> x_server;
    for (const Rate& r : c.rates) {
      cpu.push_back(r.cpu);
      x_server.push_back(r.x_server);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(x_server.begin(), x_server.end());
    std::printf("%-20s %-5s in a %4ux%-4u window, controls %-6s  %5.1f fps shown (%4.1f to %4.1f)   %4.1f fps dropped late"
                "   CPU %.2f s/s (X server %.2f s/s)\n",
                chain_name(c.chain), c.pattern, median.window_width, median.window_height, c.shown ? "shown" : "hidden",
                median.shown, c.rates.front().shown, c.rates.back().shown, median.dropped, cpu[cpu.size() / 2],
                x_server[x_server.size() / 2]);
  }
  return 0;
}
