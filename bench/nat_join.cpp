// How long a friend on another home network waits for the picture, leg by leg. `tandor host`
// shares a 640x360 window of moving bars at 30 fps; viewers join one after another, each started
// fresh, five times over: `tandor watch` and the installed Chromium, first on this machine, then
// with the host behind one masquerading router and the viewer behind another, the relay and a
// STUN server (coturn) on the public network between them. Prints the median of each leg: for
// `tandor watch` in ms since it started, for Chromium in ms since its page sent the join. The
// host's own ICE agent is timed from its log beside them. Last, how long `tandor watch` takes to
// give up where no route exists: without STUN, and behind a symmetric router.
//
// Needs root and the test namespace (bench/run provides it). Usage: bench_nat_join <path of tandor>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/home_stage.hpp"
#include "bench/local_share.hpp"
#include "bench/spread.hpp"
#include "common/json/reader.hpp"
#include "engine/tests/support/browser_viewer.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/home_networks.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tandor::testing::EngineProcess;
using tandor::testing::HomeNetworks;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kRounds = 5;
using tandor::bench::integer;
using tandor::bench::kPublicRelay;
using tandor::bench::PublicServices;
using tandor::bench::records;
using tandor::bench::text_of;
using tandor::bench::unix_ms_now;
constexpr const char* kStun = tandor::bench::kPublicStun;

// The legs a join is told by, in the order they come. The viewer's record of each: its event and
// its payload, or the stage event its connection stage records. Its agent begins gathering when
// the answer is set, so that record stands for the offer answered; it may skip Connected.
struct WatchLeg {
  std::string name;
  std::string event;
  std::string payload;
};
const std::vector<WatchLeg> kWatchLegs{{"offer answered", "ice-gathering-state", "Gathering"},
                                       {"ICE checking", "ice-state", "Checking"},
                                       {"ICE connected", "ice-state", "Connected"},
                                       {"ICE connected", "ice-state", "Completed"},
                                       {"DTLS up", "peer-connection-state", "Connected"},
                                       {"first frame", "connection-stage", "first-video-frame"}};
const std::vector<std::string> kLegNames{"offer answered", "ICE checking", "ICE connected", "DTLS up", "first frame"};
const std::vector<std::pair<std::string, std::string>> kBrowserLegs{
    {"offer answered", "answer"}, {"ICE checking", "ice-checking"}, {"ICE connected", "ice-connected"},
    {"DTLS up", "peer-connected"}, {"first frame", "first-frame"}};

// One join: ms at each leg, and the host's ICE agent from Checking to Connected.
struct Join {
  std::map<std::string, std::int64_t> legs;
  std::optional<std::int64_t> host_ice;
};

// What a record says: a state record's state, a connection stage record's event.
std::string record_says(const tandor::json::Value& record) {
  const tandor::json::Value* payload = record.find("payload");
  if (payload == nullptr) return {};
  if (payload->is_string()) return payload->as_string();
  return text_of(*payload, "event");
}

// The first time, in ms since `started`, the viewer's log holds each leg's record.
std::map<std::string, std::int64_t> watch_legs(const std::string& log, std::int64_t started) {
  std::map<std::string, std::int64_t> seen;
  for (const auto& record : records(log)) {
    const std::string event = text_of(record, "event");
    const std::string says = record_says(record);
    for (const WatchLeg& leg : kWatchLegs) {
      if (leg.event == event && leg.payload == says) seen.emplace(leg.name, integer(record.find("at_unix_ms")) - started);
    }
  }
  return seen;
}

// The host's ICE agent from Checking to Connected (or straight to Completed), for the first
// viewer it checked for after `started`.
std::optional<std::int64_t> host_ice_time(const std::string& log, std::int64_t started) {
  std::optional<std::int64_t> checking;
  for (const auto& record : records(log)) {
    const std::int64_t at = integer(record.find("at_unix_ms"));
    if (text_of(record, "event") != "ice-state" || at < started) continue;
    const std::string state = record_says(record);
    if (state == "Checking" && !checking) checking = at;
    if ((state == "Connected" || state == "Completed") && checking) return at - *checking;
  }
  return std::nullopt;
}

// Where the viewers of one run join: the host's relay URL and, for the viewers, the namespace,
// the STUN server and the page server's address.
struct Place {
  std::string name;
  std::string relay_url;
  std::string stun;
  std::optional<std::string> viewer_space{};
  std::string page_address;
  std::optional<std::string> page_space{};
};

class Host {
 public:
  Host(const tandor::bench::BarsWindow& window, const Place& place, const fs::path& home,
       const std::optional<std::string>& space)
      : log_(home / "host-media") {
    process_ = std::make_unique<EngineProcess>(
        std::vector<std::string>{"host", "--hwnd", std::to_string(window.window()), "--server", place.relay_url,
                                 "--codec", "h264", "--fps", "30", "--no-audio"},
        EngineProcess::Environment{{"DISPLAY", window.display()},
                                   {"TANDOR_STUN_SERVER", place.stun},
                                   {"APPDATA", (home / "host").string()},
                                   {"TANDOR_MEDIA_DIAGNOSTICS", log_.string()}},
        space);
    code_ = process_->wait_for_share_code(30s);
    if (code_.empty()) std::fprintf(stderr, "host gave no share code:\n%s%s\n", process_->out().c_str(), process_->err().c_str());
  }
  const std::string& code() const { return code_; }
  std::string log() const { return fs::exists(log_) ? tandor::testing::read_folder(log_) : std::string{}; }

 private:
  fs::path log_;
  std::unique_ptr<EngineProcess> process_;
  std::string code_;
};

Join watch_join(const tandor::bench::BarsWindow& window, const Place& place, const Host& host, const fs::path& home,
                int round) {
  const fs::path log = home / ("watch-media-" + std::to_string(round));
  const std::int64_t started = unix_ms_now();
  EngineProcess watch({"watch", "--code", host.code(), "--server", place.relay_url},
                      {{"DISPLAY", window.display()},
                       {"TANDOR_STUN_SERVER", place.stun},
                       {"APPDATA", (home / "watch").string()},
                       {"TANDOR_MEDIA_DIAGNOSTICS", log.string()}},
                      place.viewer_space);
  Join join;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline && !join.legs.contains("first frame");) {
    std::this_thread::sleep_for(20ms);
    join.legs = watch_legs(tandor::testing::read_folder(log), started);
  }
  std::this_thread::sleep_for(300ms);  // the host's records reach its log
  join.host_ice = host_ice_time(host.log(), started);
  if (!join.legs.contains("first frame")) std::printf("  no first frame within 30 s: %s\n", watch.err().c_str());
  watch.send_signal(SIGTERM);
  watch.wait_exit(20s);
  return join;
}

Join browser_join(const Place& place, const Host& host, const fs::path& home, int round) {
  std::optional<tandor::engine::testing::PageServer> page;
  auto make_page = [&] { page.emplace(place.page_address); };
  if (place.page_space) {
    tandor::testing::run_in_namespace(*place.page_space, make_page);
  } else {
    make_page();
  }
  Join join;
  if (!page) return join;
  std::string url = "http://" + place.page_address + ":" + std::to_string(page->port()) + "/?code=" + host.code() +
                    "&relay=" + place.relay_url;
  if (!place.stun.empty()) url += "&stun=stun:" + place.stun.substr(std::string("stun://").size());
  const fs::path profile = home / ("chromium-" + std::to_string(round));
  const std::int64_t started = unix_ms_now();
  tandor::engine::testing::Browser browser(tandor::engine::testing::chromium_path(), url, profile,
                                           home / ("chromium-" + std::to_string(round) + ".log"), place.viewer_space);
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    auto report = page->report();
    const tandor::json::Value* legs = report ? report->find("legs") : nullptr;
    if (legs == nullptr || integer(legs->find("first-frame")) < 0) continue;
    const std::int64_t joined = integer(legs->find("join"));
    for (const auto& [leg, mark] : kBrowserLegs) {
      if (std::int64_t at = integer(legs->find(mark)); at >= 0) join.legs[leg] = at - joined;
    }
    break;
  }
  join.host_ice = host_ice_time(host.log(), started);
  if (!join.legs.contains("first frame")) std::printf("  no first frame within 30 s\n");
  return join;
}

void print_medians(const std::string& title, const std::vector<Join>& joins) {
  std::printf("%s\n", title.c_str());
  for (const std::string& leg : kLegNames) {
    std::vector<std::int64_t> at;
    for (const Join& join : joins) {
      if (auto found = join.legs.find(leg); found != join.legs.end()) at.push_back(found->second);
    }
    std::printf("  %-30s median %5lld ms  (%zu of %d)\n", leg.c_str(),
                static_cast<long long>(tandor::bench::median_of(at)), at.size(), kRounds);
  }
  std::vector<std::int64_t> host_ice;
  for (const Join& join : joins) {
    if (join.host_ice) host_ice.push_back(*join.host_ice);
  }
  std::printf("  %-30s median %5lld ms  (%zu of %d)\n", "host ICE checking to connected",
              static_cast<long long>(tandor::bench::median_of(host_ice)), host_ice.size(), kRounds);
}

void run_place(const tandor::bench::BarsWindow& window, const Place& place, const fs::path& home,
               const std::optional<std::string>& host_space) {
  Host host(window, place, home / place.name, host_space);
  if (host.code().empty()) return;
  std::vector<Join> watches;
  for (int round = 0; round < kRounds; ++round) watches.push_back(watch_join(window, place, host, home / place.name, round));
  print_medians("`tandor watch`, " + place.name + ", ms since the watch started", watches);
  if (tandor::engine::testing::chromium_path().empty()) return;
  std::vector<Join> browsers;
  for (int round = 0; round < kRounds; ++round) browsers.push_back(browser_join(place, host, home / place.name, round));
  print_medians("Chromium, " + place.name + ", ms since its join", browsers);
}

const Place kAcrossRouters{.name = "two home routers",
                           .relay_url = std::string("ws://") + kPublicRelay + "/ws",
                           .stun = kStun,
                           .page_address = HomeNetworks::kPublicAddress};

// How long one `tandor watch` takes to end where no pair of candidates can work.
void time_failure(const tandor::bench::BarsWindow& window, const std::string& what, bool symmetric, const std::string& stun,
                  const fs::path& home) {
  HomeNetworks net({.symmetric_viewer_router = symmetric});
  PublicServices services(net);
  if (!net.ready() || !services.ready()) return;
  Place place = kAcrossRouters;
  place.stun = stun;
  place.viewer_space = net.viewer_home();
  Host host(window, place, home, net.host_home());
  if (host.code().empty()) return;
  const auto started = std::chrono::steady_clock::now();
  EngineProcess watch({"watch", "--code", host.code(), "--server", place.relay_url, "--out", (home / "none.mkv").string()},
                      {{"TANDOR_STUN_SERVER", stun}, {"APPDATA", (home / "watch").string()}}, net.viewer_home());
  const std::optional<int> code = watch.wait_exit(60s);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("no route, %s: `tandor watch` ended with %d after %lld ms\n", what.c_str(), code.value_or(-1),
              static_cast<long long>(spent.count()));
}

}  // namespace

int main(int argc, char** argv) {
  if (!tandor::bench::use_tandor_given(argc, argv)) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tandor::bench::BarsWindow window(kWidth, kHeight, "Join");
  if (!window.ready()) return 1;
  tandor::testing::TempFolder home;
  std::printf("joins of a %dx%d share at 30 fps in H.264, median of %d\n\n", kWidth, kHeight, kRounds);

  {
    tandor::testing::RelayProcess relay;
    if (relay.port() == 0) return 1;
    tandor::engine::testing::DefaultRoute route;
    run_place(window,
              {.name = "one machine", .relay_url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws", .stun = "",
               .page_address = "127.0.0.1"},
              home.path(), std::nullopt);
  }

  {
    HomeNetworks net;
    PublicServices services(net);
    if (!net.ready()) {
      std::fprintf(stderr, "%s\n", net.failure().c_str());
      return 1;
    }
    if (!services.ready()) return 1;
    Place place = kAcrossRouters;
    place.viewer_space = net.viewer_home();
    place.page_space = net.public_side();
    run_place(window, place, home.path(), net.host_home());
  }
  std::printf("\n");
  time_failure(window, "without STUN", false, "", home.path() / "no-stun");
  time_failure(window, "behind a symmetric router", true, kStun, home.path() / "symmetric");
  return 0;
}
