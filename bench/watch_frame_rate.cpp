// Frames a real `tandor watch` of a 1080p60 share hands its window's video sink each second, with
// the controls hidden and shown, side by side: a relay, `tandor host` sharing a 1920x1080 window
// of moving bars repainted every 16 ms on one private Xvfb, and the viewer on another. The
// controls show while the pointer moves over the viewer's window (moved every 250 ms here) and
// fade 4 s after it stops. The counts come from the media diagnostics logs ("media-progress"
// every 2 s): buffers into the viewer's video sink, and beside them the encoded frames the host
// put into that viewer's branch, which tell a slow host from a slow viewer. Three rounds of 8 s
// each, interleaved; prints each round and the median.
//
// Needs a network namespace with a non-loopback address (bench/run provides one): WebRTC finds
// no route over loopback alone. Usage: bench_watch_frame_rate <path of tandor>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_share.hpp"
#include "bench/spread.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRounds = 3;
constexpr auto kMeasureFor = 8s;
constexpr auto kControlsFade = 6s;  // the controls' 4.1 s hold and fade, with a margin

// The digits after `key` in `line`, or nothing.
std::optional<std::uint64_t> number_after(const std::string& line, const std::string& key) {
  const auto at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::size_t from = at + key.size();
  std::size_t end = from;
  while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])) != 0) ++end;
  if (end == from) return std::nullopt;
  return std::stoull(line.substr(from, end - from));
}

struct Progress {
  std::uint64_t at_ms = 0;
  std::uint64_t buffers = 0;
};

// The buffers counted at `stage` in the "media-progress" records of roles starting `role`.
std::vector<Progress> progress_records(const fs::path& log, const std::string& role, const std::string& stage) {
  std::vector<Progress> records;
  std::istringstream lines(tandor::testing::read_folder(log));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("\"event\":\"media-progress\"") == std::string::npos) continue;
    if (line.find("\"role\":\"" + role) == std::string::npos) continue;
    auto at = number_after(line, "\"at_unix_ms\":");
    auto buffers = number_after(line, "\"" + stage + "\":{\"buffers\":");
    if (at && buffers) records.push_back({*at, *buffers});
  }
  return records;
}

std::uint64_t unix_ms_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Buffers per second between the first and the last record inside [from, to].
std::optional<double> rate_between(const std::vector<Progress>& records, std::uint64_t from, std::uint64_t to) {
  const Progress* first = nullptr;
  const Progress* last = nullptr;
  for (const Progress& p : records) {
    if (p.at_ms < from || p.at_ms > to) continue;
    if (first == nullptr) first = &p;
    last = &p;
  }
  if (first == nullptr || last == first) return std::nullopt;
  return static_cast<double>(last->buffers - first->buffers) * 1000.0 / static_cast<double>(last->at_ms - first->at_ms);
}

struct Rate {
  double sink = 0;  // into the viewer's video sink
  double sent = 0;  // encoded frames into the host's branch for the viewer
};

std::optional<Rate> measure(const fs::path& watch_log, const fs::path& host_log) {
  const std::uint64_t from = unix_ms_now();
  std::this_thread::sleep_for(kMeasureFor);
  const std::uint64_t to = unix_ms_now();
  auto sink = rate_between(progress_records(watch_log, "watch\"", "video_sink_input"), from, to);
  auto sent = rate_between(progress_records(host_log, "host-viewer-", "parsed"), from, to);
  if (!sink || !sent) return std::nullopt;
  return Rate{*sink, *sent};
}

// The pointer, moved to and fro over the middle of the viewer's screen while it lives.
class PointerMover {
 public:
  explicit PointerMover(std::string display) : display_(std::move(display)), thread_([this] { run(); }) {}
  ~PointerMover() {
    running_ = false;
    thread_.join();
  }

 private:
  void run() {
    for (int step = 0; running_; ++step) {
      const int x = kWidth / 2 + (step % 2 == 0 ? -40 : 40);
      const std::string command =
          "DISPLAY=" + display_ + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(kHeight / 2) + " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "xdotool failed\n");
      std::this_thread::sleep_for(250ms);
    }
  }

  std::string display_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!tandor::bench::use_tandor_given(argc, argv)) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tandor::bench::BarsWindow shared(kWidth, kHeight, "Frame rate");
  if (!shared.ready()) return 1;
  tandor::x11::testing::Xvfb viewer_screen;
  if (!viewer_screen.running()) {
    std::fprintf(stderr, "the viewer's Xvfb did not start\n");
    return 1;
  }

  tandor::testing::TempFolder home;
  const fs::path watch_log = fs::path(home.path()) / "watch-media";
  tandor::testing::RelayProcess relay;
  if (relay.port() == 0) return 1;
  const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  const fs::path host_log = fs::path(home.path()) / "host-media";
  const tandor::bench::Share share = tandor::bench::start_share(shared, url, 60, fs::path(home.path()) / "host", host_log);
  if (share.code.empty()) return 1;
  const std::string& code = share.code;
  tandor::testing::EngineProcess watch({"watch", "--code", code, "--server", url},
                                       {{"DISPLAY", viewer_screen.display()},
                                        {"TANDOR_STUN_SERVER", ""},
                                        {"APPDATA", (fs::path(home.path()) / "watch").string()},
                                        {"TANDOR_MEDIA_DIAGNOSTICS", watch_log.string()}});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline &&
         tandor::testing::read_folder(watch_log).find("\"stage\":\"connected\"") == std::string::npos) {
    std::this_thread::sleep_for(100ms);
  }
  if (tandor::testing::read_folder(watch_log).find("\"stage\":\"connected\"") == std::string::npos) {
    std::fprintf(stderr, "the viewer showed no video within 30 s:\n%s%s\n", watch.out().c_str(), watch.err().c_str());
    return 1;
  }

  std::printf("watch of a %dx%d share at 60 fps, H.264, on loopback: frames per second into the viewer's sink\n", kWidth,
              kHeight);
  std::vector<double> hidden_sink, hidden_sent, shown_sink, shown_sent;
  for (int round = 0; round < kRounds; ++round) {
    std::this_thread::sleep_for(kControlsFade);
    std::optional<Rate> hidden = measure(watch_log, host_log);
    std::optional<Rate> shown;
    {
      PointerMover mover(viewer_screen.display());
      std::this_thread::sleep_for(1s);  // the controls fade in
      shown = measure(watch_log, host_log);
    }
    if (!hidden || !shown) {
      std::printf("round %d: too few progress records\n", round + 1);
      continue;
    }
    hidden_sink.push_back(hidden->sink);
    hidden_sent.push_back(hidden->sent);
    shown_sink.push_back(shown->sink);
    shown_sent.push_back(shown->sent);
    std::printf("round %d   controls hidden %5.1f fps into the sink (host sent %5.1f)   shown %5.1f fps (host sent %5.1f)\n",
                round + 1, hidden->sink, hidden->sent, shown->sink, shown->sent);
  }
  if (!hidden_sink.empty()) {
    std::printf("median    controls hidden %5.1f fps into the sink (host sent %5.1f)   shown %5.1f fps (host sent %5.1f)\n",
                tandor::bench::median_of(hidden_sink), tandor::bench::median_of(hidden_sent), tandor::bench::median_of(shown_sink), tandor::bench::median_of(shown_sent));
  }
  watch.send_signal(SIGTERM);
  watch.wait_exit(20s);
  return 0;
}
