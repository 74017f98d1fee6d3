// Host fan-out: `tandor host` shares a 1280x720 window that changes every frame, at 60 fps in
// H.264, to 1, 4 and 16 viewers on this machine. The video is encoded once and sent to every
// viewer, so each added viewer should cost little next to the encode. Prints the host's CPU time
// per second of wall time and the frames per second each viewer received.
//
// Needs a network namespace with a non-loopback address (bench/run provides one): WebRTC finds
// no route over loopback alone. Usage: bench_host_fanout <path of tandor>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/local_share.hpp"
#include "engine/tests/support/test_viewer.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/relay_process.hpp"

#include <X11/Xlib.h>
#undef Status

namespace {

using namespace std::chrono_literals;
using tandor::engine::testing::TestViewer;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr auto kMeasureFor = 10s;

// User plus system CPU time of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Figures {
  double cpu_per_second = 0;
  double min_fps = 0;
  double mean_fps = 0;
};

Figures measure(pid_t host, std::vector<std::unique_ptr<TestViewer>>& viewers) {
  std::vector<std::uint64_t> before;
  for (auto& viewer : viewers) before.push_back(viewer->figures().video_frames);
  double cpu_before = cpu_seconds(host);
  auto start = Clock::now();
  std::this_thread::sleep_for(kMeasureFor);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Figures figures;
  figures.cpu_per_second = (cpu_seconds(host) - cpu_before) / seconds;
  figures.min_fps = 1e9;
  for (std::size_t i = 0; i < viewers.size(); ++i) {
    double fps = static_cast<double>(viewers[i]->figures().video_frames - before[i]) / seconds;
    figures.min_fps = std::min(figures.min_fps, fps);
    figures.mean_fps += fps / static_cast<double>(viewers.size());
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tandor::bench::use_tandor_given(argc, argv)) return 2;
  tandor::bench::BarsWindow shared(kWidth, kHeight, "Fan-out");
  if (!shared.ready()) return 1;
  const auto window = shared.window();

  tandor::testing::RelayProcess relay;
  if (relay.port() == 0) return 1;
  std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  tandor::testing::EngineProcess host({"host", "--hwnd", std::to_string(window), "--server", url, "--codec", "h264",
                                       "--fps", "60", "--no-audio"},
                                      {{"DISPLAY", shared.display()}, {"TANDOR_STUN_SERVER", ""}, {"APPDATA", "/nonexistent"}});
  std::string code = host.wait_for_share_code(30s);
  if (code.empty()) {
    std::fprintf(stderr, "host gave no share code:\n%s%s\n", host.out().c_str(), host.err().c_str());
    return 1;
  }

  std::printf("host fan-out, %dx%d at 60 fps, H.264, %lld s per figure\n", kWidth, kHeight,
              static_cast<long long>(kMeasureFor.count()));
  std::printf("%8s %16s %14s %14s\n", "viewers", "host cpu s/s", "min fps", "mean fps");
  std::vector<std::unique_ptr<TestViewer>> viewers;
  std::vector<Figures> all;
  for (std::size_t goal : {1u, 4u, 16u}) {
    while (viewers.size() < goal) {
      viewers.push_back(std::make_unique<TestViewer>(url, code, tandor::engine::testing::ViewerOptions{.decode = false}));
    }
    for (auto& viewer : viewers) viewer->wait_for_frames(30, 30s);
    Figures figures = measure(host.pid(), viewers);
    all.push_back(figures);
    std::printf("%8zu %16.3f %14.1f %14.1f\n", goal, figures.cpu_per_second, figures.min_fps, figures.mean_fps);
    std::fflush(stdout);
  }
  std::printf("cost of each viewer beyond the first: %.4f cpu s/s (%.1f%% of the one-viewer cost)\n",
              (all[2].cpu_per_second - all[0].cpu_per_second) / 15.0,
              100.0 * (all[2].cpu_per_second - all[0].cpu_per_second) / 15.0 / all[0].cpu_per_second);
  for (auto& viewer : viewers) viewer->leave();
  return 0;
}
