// Glass-to-decode latency: a window paints its CLOCK_MONOTONIC time as a barcode 60 times a
// second; every picture a decoder hands over is read back and compared with the clock. The
// hosted path is `tandor host` through the relay to a viewer made of the engine's own
// negotiation and receive buffering; the plain path is the host's own capture and encode chain
// and a decoder in one pipeline, so the difference is what WebRTC, the relay and our buffering
// add. Both at 1280x720 and 1920x1080, H.264 at the host's own bitrate for the size. Each row
// also shows where its time went, stage by stage, from GStreamer's latency tracer (both
// processes of the hosted path are traced, so both paths pay the tracer alike).
//
// Needs a network namespace with a non-loopback address (bench/run provides one): WebRTC finds
// no route over loopback alone. Usage: bench_glass_latency <path of tandor> [--elements]
// (--elements also prints the mean time and the buffer count of every traced element).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/latency/latency_log.hpp"
#include "bench/latency/plain_chain.hpp"
#include "bench/latency/stage_trace.hpp"
#include "bench/latency/stamp_painter.hpp"
#include "engine/src/media/bitrate.hpp"
#include "engine/tests/support/test_viewer.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/temp_folder.hpp"

#include <X11/Xlib.h>
#undef Status

namespace {

using namespace std::chrono_literals;
using tandor::bench::LatencyFigures;
using tandor::bench::LatencyLog;
using tandor::bench::Side;
using tandor::bench::StageTrace;
using Clock = std::chrono::steady_clock;

constexpr auto kFirstPictureWithin = 30s;
// The first second or two carry the start-up keyframes and the jitter buffer filling.
constexpr auto kSettleFor = 2s;
constexpr auto kMeasureFor = 10s;
constexpr std::uint32_t kFps = 60;

struct Size {
  int width = 0;
  int height = 0;
};

struct Row {
  Size size{};
  std::string path{};
  std::uint32_t kbps = 0;
  std::optional<LatencyFigures> figures{};  // empty: nothing was measured
  std::string problem{};
  std::array<double, tandor::bench::kStages> stages{};  // mean ms
  std::map<std::string, StageTrace::ElementTime> elements{};
};

// `record` is told when the measured span starts (true) and ends (false).
std::optional<LatencyFigures> measure(LatencyLog& log, const std::function<void(bool)>& record) {
  auto deadline = Clock::now() + kFirstPictureWithin;
  while (log.pictures() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (log.pictures() == 0) return std::nullopt;
  std::this_thread::sleep_for(kSettleFor);
  log.set_recording(true);
  record(true);
  std::this_thread::sleep_for(kMeasureFor);
  log.set_recording(false);
  record(false);
  return log.figures();
}

void keep_stages(Row& row, const StageTrace& trace) {
  if (!row.figures) return;
  row.stages = trace.stage_ms(row.figures->mean_ms);
  row.elements = trace.element_times();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

Row measure_plain(unsigned long window, Size size, std::uint32_t kbps) {
  Row row{size, "plain", kbps};
  LatencyLog log;
  StageTrace trace(Side::OnePipeline);
  tandor::bench::collect_tracer_records(&trace);
  {
    tandor::bench::PlainChain chain(tandor::bench::plain_chain_description(window, size.width, size.height, kbps), log);
    row.figures = measure(log, [&](bool on) { trace.set_recording(on); });
    if (!row.figures) row.problem = "no picture decoded: " + chain.failure();
  }
  tandor::bench::collect_tracer_records(nullptr);
  keep_stages(row, trace);
  return row;
}

Row measure_hosted(const std::string& display, unsigned long window, Size size, std::uint32_t kbps,
                   const std::string& url) {
  Row row{size, "hosted", kbps};
  tandor::testing::TempFolder folder;
  std::string host_trace = (folder.path() / "host-trace.log").string();
  tandor::testing::EngineProcess::Environment environment{
      {"DISPLAY", display}, {"TANDOR_STUN_SERVER", ""}, {"APPDATA", "/nonexistent"}};
  for (const auto& [name, value] : tandor::bench::tracer_environment(host_trace)) environment[name] = value;
  tandor::testing::EngineProcess host({"host", "--hwnd", std::to_string(window), "--server", url, "--codec", "h264",
                                       "--fps", std::to_string(kFps), "--bitrate", std::to_string(kbps), "--no-audio"},
                                      environment);
  std::string code = host.wait_for_share_code(30s);
  if (code.empty()) {
    row.problem = "the host gave no share code: " + host.err();
    return row;
  }
  LatencyLog log;
  // sync=false: the figure is the time to a decoded picture, not to a scheduled presentation.
  tandor::engine::testing::ViewerOptions options{
      .receive_buffering = true,
      .decoded_tail = std::string(tandor::bench::kDecodedCaps) + " ! " + tandor::engine::testing::kFramesSink,
      .on_frames_sink = [&log](GstElement* sink) { watch_sink(sink, log); },
  };
  StageTrace viewer_trace(Side::Viewer);
  StageTrace host_stages(Side::Host);
  tandor::bench::collect_tracer_records(&viewer_trace);
  {
    tandor::engine::testing::TestViewer viewer(url, code, std::move(options));
    std::uint64_t host_from = 0;
    row.figures = measure(log, [&](bool on) {
      viewer_trace.set_recording(on);
      if (on) {
        host_from = tandor::bench::read_trace_file(host_trace, std::nullopt, nullptr);
      } else {
        tandor::bench::read_trace_file(host_trace, host_from, &host_stages);
      }
    });
    if (!row.figures) row.problem = "no picture decoded: " + joined(viewer.figures().failures) + " " + host.err();
  }
  tandor::bench::collect_tracer_records(nullptr);
  viewer_trace.merge(host_stages);
  keep_stages(row, viewer_trace);
  return row;
}

void print_stage_header() {
  std::printf("%-10s %-7s", "size", "path");
  for (const char* name : tandor::bench::kStageNames) std::printf(" %8s", name);
  std::printf(" %8s\n", "mean ms");
}

void print_stage_row(const Row& row) {
  if (!row.figures) return;
  std::string size = std::to_string(row.size.width) + "x" + std::to_string(row.size.height);
  std::printf("%-10s %-7s", size.c_str(), row.path.c_str());
  for (double ms : row.stages) std::printf(" %8.1f", ms);
  std::printf(" %8.1f\n", row.figures->mean_ms);
}

void print_elements(const Row& row) {
  std::string size = std::to_string(row.size.width) + "x" + std::to_string(row.size.height);
  std::printf("%s %s, mean ms (buffers) in each element:", size.c_str(), row.path.c_str());
  for (const auto& [name, time] : row.elements) {
    std::printf(" %s %.2f (%llu)", name.c_str(), time.mean_ms, static_cast<unsigned long long>(time.buffers));
  }
  std::printf("\n");
}

void print_header() {
  std::printf("%-10s %-7s %7s %6s %6s %7s %7s %7s %8s %8s %8s\n", "size", "path", "kbit/s", "fps", "seen", "lost",
              "repeat", "unread", "p50 ms", "p95 ms", "p99 ms");
}

void print_row(const Row& row) {
  std::string size = std::to_string(row.size.width) + "x" + std::to_string(row.size.height);
  if (!row.figures) {
    std::printf("%-10s %-7s %7u  %s\n", size.c_str(), row.path.c_str(), row.kbps, row.problem.c_str());
    return;
  }
  const LatencyFigures& f = *row.figures;
  double fps = static_cast<double>(f.seen + f.unreadable) / std::chrono::duration<double>(kMeasureFor).count();
  std::printf("%-10s %-7s %7u %6.1f %6llu %7llu %7llu %7llu %8.1f %8.1f %8.1f\n", size.c_str(), row.path.c_str(),
              row.kbps, fps, static_cast<unsigned long long>(f.seen), static_cast<unsigned long long>(f.lost),
              static_cast<unsigned long long>(f.repeated), static_cast<unsigned long long>(f.unreadable), f.p50_ms,
              f.p95_ms, f.p99_ms);
}

// Both paths for one window size, one after the other so they never share the CPU.
std::vector<Row> measure_size(const tandor::x11::Connection& connection, const std::string& display, Size size,
                              const std::string& url) {
  auto window = tandor::x11::testing::create_window(
      connection, {.width = size.width, .height = size.height, .net_wm_name = "Latency stamp",
                   .pid = static_cast<std::uint32_t>(getpid())});
  auto kbps = tandor::engine::automatic_bitrate(static_cast<std::uint32_t>(size.width),
                                                static_cast<std::uint32_t>(size.height), kFps)
                  .kbps;
  std::vector<Row> rows;
  {
    tandor::bench::StampPainter painter(display, window);
    rows.push_back(measure_plain(window, size, kbps));
    print_row(rows.back());
    std::fflush(stdout);
    rows.push_back(measure_hosted(display, window, size, kbps, url));
    print_row(rows.back());
    std::fflush(stdout);
    if (painter.failed()) std::fprintf(stderr, "the stamp painter could not draw into the window\n");
  }
  XDestroyWindow(connection.display(), window);
  XSync(connection.display(), False);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path of tandor>\n", argv[0]);
    return 2;
  }
  auto started = Clock::now();
  bool elements = argc > 2 && std::string(argv[2]) == "--elements";
  // Before anything starts GStreamer in this process.
  tandor::bench::enable_latency_tracer();
  std::string bin_dir = std::filesystem::absolute(argv[1]).parent_path().string();
  ::setenv("TANDOR_BIN_DIR", bin_dir.c_str(), 1);
  ::setenv("TANDOR_STUN_SERVER", "", 1);  // nothing leaves the machine

  tandor::x11::testing::Xvfb server;
  if (!server.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  auto connection = tandor::x11::Connection::open(server.display());
  if (!connection) return 1;
  // The plain chain's window source reads the display from the environment, as the host does.
  ::setenv("DISPLAY", server.display().c_str(), 1);
  gst_init(nullptr, nullptr);
  tandor::testing::RelayProcess relay;
  if (relay.port() == 0) return 1;
  std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";

  std::printf("glass-to-decode latency, H.264 at %u fps, %lld s settling then %lld s per row\n", kFps,
              static_cast<long long>(kSettleFor.count()), static_cast<long long>(kMeasureFor.count()));
  print_header();
  std::fflush(stdout);
  std::vector<Row> rows;
  for (Size size : {Size{1280, 720}, Size{1920, 1080}}) {
    auto measured = measure_size(*connection, server.display(), size, url);
    rows.insert(rows.end(), measured.begin(), measured.end());
  }

  std::printf("\nsummary\n");
  print_header();
  for (const Row& row : rows) print_row(row);
  std::printf("fps: pictures decoded per second; lost: painted frames never decoded between the first and last "
              "seen; repeat: a painted frame decoded again; unread: pictures whose code did not read\n");
  std::printf("\nwhere the time goes (mean ms per picture)\n");
  print_stage_header();
  for (const Row& row : rows) print_stage_row(row);
  std::printf("convert: conversion and scaling to the encoder's input; encode: the encoder and the frame waiting for "
              "it; send: from the encoder to the network (parser, payloader, WebRTC); receive: from the network to the "
              "decoder (jitter buffer, depayloader); decode: the decoder; "
              "capture: the rest of the mean, i.e. waiting for the next grab, the grab and the frames queued behind "
              "it, and on the hosted path the wire\n");
  if (elements) {
    for (const Row& row : rows) print_elements(row);
  }
  std::printf("run took %.1f s\n", std::chrono::duration<double>(Clock::now() - started).count());
  return 0;
}
