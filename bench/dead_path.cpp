// How a stream meets a media path that dies, across two home routers: `tandor host` shares a
// 640x360 window of moving bars at 30 fps behind one masquerading router, the viewer sits behind
// another, the relay and a STUN server (coturn) on the public network between them. The viewer's
// router drops all UDP for 1, 4 and 8 s, then for good; the relay's TCP goes on. Printed, for
// `tandor watch` and for the installed Chromium, each run and the median:
// - after each outage, how long after the packets came back the picture moved again (for
//   `tandor watch` its "video-resumed" record, for Chromium its decoded frame count), and
//   whether the host kept the viewer;
// - after the cut for good, how long each side took to give up: `tandor watch` to exit,
//   Chromium to go "disconnected" and "failed", the host to print the viewer's "left" line.
// Last, every packet cut (the relay's too): how long `tandor watch` takes to end, and its code.
//
// Needs root and the test namespace (bench/run provides it). Usage: bench_dead_path <path of tandor>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/home_stage.hpp"
#include "bench/local_share.hpp"
#include "bench/spread.hpp"
#include "engine/tests/support/browser_viewer.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/home_networks.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tandor::bench::integer;
using tandor::bench::records;
using tandor::bench::text_of;
using tandor::bench::unix_ms_now;
using tandor::testing::EngineProcess;
using tandor::testing::HomeNetworks;
using Cut = HomeNetworks::Cut;

constexpr int kRuns = 3;
constexpr int kOutages[] = {1, 4, 8};
const std::string kRelayUrl = std::string("ws://") + tandor::bench::kPublicRelay + "/ws";

// What one viewer's run saw, in ms: the picture back after each outage, or -1 when it never was;
// the give-up times after the cut for good.
struct Run {
  std::map<int, std::int64_t> resumed;
  std::map<int, bool> host_kept;
  std::map<std::string, std::int64_t> gave_up;
  std::optional<int> exit_code;
};

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// One viewer, whichever kind: when its picture moves, when it moved again after `since`, and
// when it gave up after `since`, all in unix ms (-1 for not yet).
struct Viewer {
  virtual ~Viewer() = default;
  virtual bool picture() = 0;
  virtual std::int64_t resumed_after(std::int64_t since) = 0;
  virtual std::map<std::string, std::int64_t> gave_up_after(std::int64_t since) = 0;
};

class WatchViewer final : public Viewer {
 public:
  WatchViewer(const HomeNetworks& net, const std::string& code, const fs::path& home)
      : log_(home / "watch-media"),
        process_({"watch", "--code", code, "--server", kRelayUrl, "--out", (home / "watched.mkv").string()},
                 {{"TANDOR_STUN_SERVER", tandor::bench::kPublicStun},
                  {"APPDATA", (home / "watch").string()},
                  {"TANDOR_MEDIA_DIAGNOSTICS", log_.string()}},
                 net.viewer_home()) {}
  bool picture() override { return decoded() > 0; }
  std::int64_t resumed_after(std::int64_t since) override {
    auto found = events("video-resumed", since);
    return found.empty() ? -1 : found.front();
  }
  std::map<std::string, std::int64_t> gave_up_after(std::int64_t) override {
    if (!process_.ended()) return {};
    if (!exited_at_) exited_at_ = unix_ms_now();
    return {{"exit", *exited_at_}};
  }
  EngineProcess& process() { return process_; }

 private:
  std::vector<std::int64_t> events(std::string_view event, std::int64_t since) const {
    std::vector<std::int64_t> at;
    for (const auto& record : records(fs::exists(log_) ? tandor::testing::read_folder(log_) : std::string{})) {
      const std::int64_t when = integer(record.find("at_unix_ms"));
      if (text_of(record, "event") == event && when >= since) at.push_back(when);
    }
    return at;
  }
  std::uint64_t decoded() const {
    std::uint64_t frames = 0;
    if (!fs::exists(log_)) return 0;
    for (const auto& record : records(tandor::testing::read_folder(log_))) {
      if (text_of(record, "event") != "media-progress") continue;
      const auto* progress = record.find("payload") ? record.find("payload")->find("progress") : nullptr;
      const auto* stage = progress ? progress->find("decoded") : nullptr;
      if (stage != nullptr) frames = static_cast<std::uint64_t>(std::max<std::int64_t>(0, integer(stage->find("buffers"))));
    }
    return frames;
  }

  fs::path log_;
  EngineProcess process_;
  std::optional<std::int64_t> exited_at_;
};

class BrowserViewer final : public Viewer {
 public:
  BrowserViewer(const HomeNetworks& net, const std::string& code, const fs::path& home) {
    fs::create_directories(home);  // the browser's log opens there before it starts
    tandor::testing::run_in_namespace(net.public_side(), [&] { page_.emplace(HomeNetworks::kPublicAddress); });
    if (!page_) return;
    const std::string url = std::string("http://") + HomeNetworks::kPublicAddress + ":" + std::to_string(page_->port()) +
                            "/?code=" + code + "&relay=" + kRelayUrl + "&stun=stun:198.51.100.1:3478";
    browser_.emplace(tandor::engine::testing::chromium_path(), url, home / "chromium", home / "chromium.log",
                     net.viewer_home());
  }
  bool picture() override {
    auto report = page_ ? page_->report() : std::nullopt;
    const auto* legs = report ? report->find("legs") : nullptr;
    return legs != nullptr && integer(legs->find("first-frame")) >= 0;
  }
  std::int64_t resumed_after(std::int64_t since) override {
    for (const auto& gap : list("gaps")) {
      if (integer(gap.find("at")) >= since) return integer(gap.find("at"));
    }
    return -1;
  }
  std::map<std::string, std::int64_t> gave_up_after(std::int64_t since) override {
    std::map<std::string, std::int64_t> seen;
    for (const auto& change : list("changes")) {
      const std::int64_t at = integer(change.find("at"));
      const std::string state = text_of(change, "state");
      if (at >= since && (state == "peer-disconnected" || state == "peer-failed")) seen.emplace(state, at);
    }
    if (!seen.contains("peer-failed")) return {};
    return seen;
  }

 private:
  std::vector<tandor::json::Value> list(std::string_view key) const {
    auto report = page_ ? page_->report() : std::nullopt;
    const auto* items = report ? report->find(key) : nullptr;
    if (items == nullptr || !items->is_array()) return {};
    return items->as_array();
  }

  std::optional<tandor::engine::testing::PageServer> page_;
  std::optional<tandor::engine::testing::Browser> browser_;
};

// One viewer's whole run: its outages, then the cut for good.
Run run_viewer(HomeNetworks& net, EngineProcess& host, Viewer& viewer) {
  Run run;
  if (!poll_until([&] { return viewer.picture(); }, 30s)) {
    std::printf("  no picture within 30 s\n");
    return run;
  }
  std::this_thread::sleep_for(3s);
  for (int seconds : kOutages) {
    const std::size_t left = count_of(host.out(), " left (");
    net.cut_viewer_router(Cut::Udp);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    net.mend_viewer_router();
    const std::int64_t mended = unix_ms_now();
    std::int64_t back = -1;
    poll_until([&] { return (back = viewer.resumed_after(mended)) >= 0; }, 10s);
    run.resumed[seconds] = back < 0 ? -1 : back - mended;
    std::this_thread::sleep_for(4s);
    run.host_kept[seconds] = count_of(host.out(), " left (") == left;
  }
  const std::size_t left = count_of(host.out(), " left (");
  net.cut_viewer_router(Cut::Udp);
  const std::int64_t cut = unix_ms_now();
  std::optional<std::int64_t> host_left;
  std::map<std::string, std::int64_t> gave_up;
  poll_until(
      [&] {
        if (!host_left && count_of(host.out(), " left (") > left) host_left = unix_ms_now();
        if (gave_up.empty()) gave_up = viewer.gave_up_after(cut);
        return host_left && !gave_up.empty();
      },
      60s);
  for (const auto& [what, at] : gave_up) run.gave_up[what] = at - cut;
  if (host_left) run.gave_up["host left"] = *host_left - cut;
  net.mend_viewer_router();
  return run;
}

void print_runs(const std::string& title, const std::vector<Run>& runs) {
  std::printf("%s\n", title.c_str());
  for (int seconds : kOutages) {
    std::vector<std::int64_t> all;
    std::string each;
    int kept = 0;
    for (const Run& run : runs) {
      auto found = run.resumed.find(seconds);
      const std::int64_t ms = found == run.resumed.end() ? -1 : found->second;
      each += std::to_string(ms) + " ";
      if (ms >= 0) all.push_back(ms);
      if (auto k = run.host_kept.find(seconds); k != run.host_kept.end() && k->second) ++kept;
    }
    std::printf("  picture back after a %d s outage: median %5lld ms  (runs: %s; host kept the viewer %d of %zu)\n",
                seconds, static_cast<long long>(tandor::bench::median_of(all)), each.c_str(), kept, runs.size());
  }
  std::map<std::string, std::vector<std::int64_t>> gave_up;
  for (const Run& run : runs) {
    for (const auto& [what, ms] : run.gave_up) gave_up[what].push_back(ms);
  }
  for (const auto& [what, all] : gave_up) {
    std::string each;
    for (auto ms : all) each += std::to_string(ms) + " ";
    std::printf("  UDP cut for good, %-18s median %6lld ms  (runs: %s)\n", (what + ":").c_str(),
                static_cast<long long>(tandor::bench::median_of(all)), each.c_str());
  }
  std::string codes;
  for (const Run& run : runs) {
    if (run.exit_code) codes += std::to_string(*run.exit_code) + " ";
  }
  if (!codes.empty()) std::printf("  exit codes: %s\n", codes.c_str());
}

std::unique_ptr<EngineProcess> start_host(const tandor::bench::BarsWindow& window, const HomeNetworks& net,
                                          const fs::path& home, std::string& code) {
  auto host = std::make_unique<EngineProcess>(
      std::vector<std::string>{"host", "--hwnd", std::to_string(window.window()), "--server", kRelayUrl, "--codec", "h264",
                               "--fps", "30", "--no-audio"},
      EngineProcess::Environment{{"DISPLAY", window.display()},
                                 {"TANDOR_STUN_SERVER", tandor::bench::kPublicStun},
                                 {"APPDATA", (home / "host").string()}},
      net.host_home());
  code = host->wait_for_share_code(30s);
  if (code.empty()) std::fprintf(stderr, "host gave no share code:\n%s%s\n", host->out().c_str(), host->err().c_str());
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tandor::bench::use_tandor_given(argc, argv)) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tandor::bench::BarsWindow window(640, 360, "Dead path");
  if (!window.ready()) return 1;
  tandor::testing::TempFolder home;
  HomeNetworks net;
  if (!net.ready()) {
    std::fprintf(stderr, "%s\n", net.failure().c_str());
    return 1;
  }
  tandor::bench::PublicServices services(net);
  if (!services.ready()) return 1;
  std::string code;
  auto host = start_host(window, net, home.path(), code);
  if (code.empty()) return 1;
  std::printf("a 640x360 share at 30 fps in H.264 across two home routers, %d runs per viewer\n\n", kRuns);

  std::vector<Run> watches;
  for (int round = 0; round < kRuns; ++round) {
    const fs::path folder = home.path() / ("watch-" + std::to_string(round));
    WatchViewer viewer(net, code, folder);
    watches.push_back(run_viewer(net, *host, viewer));
    watches.back().exit_code = viewer.process().wait_exit(1s);
  }
  print_runs("`tandor watch`, ms after the packets came back / after the cut", watches);

  if (!tandor::engine::testing::chromium_path().empty()) {
    std::vector<Run> browsers;
    for (int round = 0; round < kRuns; ++round) {
      BrowserViewer viewer(net, code, home.path() / ("chromium-" + std::to_string(round)));
      browsers.push_back(run_viewer(net, *host, viewer));
    }
    print_runs("Chromium, ms after the packets came back / after the cut", browsers);
  }

  std::printf("every packet cut for good, the relay's too:\n");
  for (int round = 0; round < 2; ++round) {
    WatchViewer viewer(net, code, home.path() / ("all-" + std::to_string(round)));
    if (!poll_until([&] { return viewer.picture(); }, 30s)) continue;
    std::this_thread::sleep_for(3s);
    const std::size_t left = count_of(host->out(), " left (");
    net.cut_viewer_router(Cut::Everything);
    const auto cut = std::chrono::steady_clock::now();
    // Both sides are watched at once: each gives up on its own clock.
    std::optional<std::chrono::milliseconds> viewer_ms, host_ms;
    poll_until(
        [&] {
          const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut);
          if (!viewer_ms && viewer.process().ended()) viewer_ms = since;
          if (!host_ms && count_of(host->out(), " left (") > left) host_ms = since;
          return viewer_ms && host_ms;
        },
        60s);
    const auto exit = viewer.process().wait_exit(1s);
    const auto shown = [](const std::optional<std::chrono::milliseconds>& ms) {
      return ms ? std::to_string(ms->count()) + " ms" : std::string("more than 60 s");
    };
    std::printf("  `tandor watch` ended with %d after %s; the host let it go after %s\n", exit.value_or(-1),
                shown(viewer_ms).c_str(), shown(host_ms).c_str());
    net.mend_viewer_router();
  }
  return 0;
}
