// How long `tandor watch` takes from its start to the first video frame, stage by stage: a relay
// and `tandor host` sharing a 640x360 window of moving bars at 30 fps on this machine, then five
// viewers one after another, each started fresh. Prints each viewer's connection stages and the
// host's and viewer's connection events from their media diagnostics logs, in milliseconds since
// that `watch` started, then the median of the first frame.
//
// Needs a network namespace with a non-loopback address (bench/run provides one): WebRTC finds
// no route over loopback alone. Usage: bench_watch_join <path of tandor>
#include <unistd.h>

#include <algorithm>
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
#include "tests/support/engine_process.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kViewers = 5;

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The text of "key":"value" or the digits of "key":123 in one record line.
std::string field(const std::string& line, const std::string& key) {
  const std::string quoted = "\"" + key + "\":";
  const auto at = line.find(quoted);
  if (at == std::string::npos) return {};
  std::size_t from = at + quoted.size();
  if (line[from] == '"') {
    const auto end = line.find('"', from + 1);
    return line.substr(from + 1, end - from - 1);
  }
  std::size_t end = from;
  while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) != 0)) ++end;
  return line.substr(from, end - from);
}

struct Record {
  std::int64_t at = 0;  // ms since the viewer started
  std::string text;
};

// The records worth reading about a join, in time order.
std::vector<Record> join_records(const std::string& log, std::int64_t started) {
  static const std::vector<std::string> kShown{"connection-stage", "ice-gathering-state", "ice-state", "peer-connection-state",
                                               "pad-added", "receive-branch-ready"};
  std::vector<Record> records;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string event = field(line, "event");
    if (std::find(kShown.begin(), kShown.end(), event) == kShown.end()) continue;
    const std::string at = field(line, "at_unix_ms");
    if (at.empty()) continue;
    std::string what = field(line, "role");
    what.append(" ").append(event);
    const auto payload = line.find("\"payload\":");
    if (payload != std::string::npos) what.append(" ").append(line, payload + 10, 90);
    if (what.size() > 120) what.resize(120);
    if (!what.empty() && what.back() == '}') what.pop_back();
    records.push_back({std::stoll(at) - started, what});
  }
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.at < b.at; });
  return records;
}

// When the viewer's log first holds a record with `text`, in ms since it started.
std::optional<std::int64_t> first_record(const std::string& log, std::string_view text, std::int64_t started) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(text) != std::string::npos) return std::stoll(field(line, "at_unix_ms")) - started;
  }
  return std::nullopt;
}

std::optional<std::int64_t> connected_at(const std::string& log, std::int64_t started) {
  return first_record(log, "\"stage\":\"connected\"", started);
}

// The join's legs, each from the end of the one before.
struct Legs {
  const char* name;
  const char* until;
  std::vector<std::int64_t> spans;
};

}  // namespace

int main(int argc, char** argv) {
  if (!tandor::bench::use_tandor_given(argc, argv)) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tandor::bench::BarsWindow server(kWidth, kHeight, "Join");
  if (!server.ready()) return 1;

  tandor::testing::TempFolder home;
  const fs::path host_log = fs::path(home.path()) / "host-media";
  tandor::testing::RelayProcess relay;
  if (relay.port() == 0) return 1;
  const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  const tandor::bench::Share share =
      tandor::bench::start_share(server, url, 30, fs::path(home.path()) / "host", host_log);
  if (share.code.empty()) return 1;
  const std::string& code = share.code;

  std::printf("watch join on loopback: %dx%d at 30 fps, H.264, ms since `tandor watch` started\n", kWidth, kHeight);
  std::vector<std::int64_t> firsts;
  std::vector<Legs> legs{{"start to stream info", "\"event\":\"stream-info\"", {}},
                         {"stream info to ICE gathering", "\"event\":\"ice-gathering\"", {}},
                         {"gathering to ICE connected", "\"event\":\"ice-connected\"", {}},
                         {"connected to receive branch ready", "\"receive-branch-ready\"", {}},
                         {"branch ready to first frame", "\"event\":\"first-video-frame\"", {}}};
  for (int round = 0; round < kViewers; ++round) {
    const fs::path watch_log = fs::path(home.path()) / ("watch-media-" + std::to_string(round));
    std::error_code ignored;
    const std::uintmax_t host_bytes = fs::exists(host_log) ? tandor::testing::read_folder(host_log).size() : 0;
    const std::int64_t started = unix_ms_now();
    tandor::testing::EngineProcess watch({"watch", "--code", code, "--server", url},
                                         {{"DISPLAY", server.display()},
                                          {"TANDOR_STUN_SERVER", ""},
                                          {"APPDATA", (fs::path(home.path()) / "watch").string()},
                                          {"TANDOR_MEDIA_DIAGNOSTICS", watch_log.string()}});
    std::optional<std::int64_t> first;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!first && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      first = connected_at(tandor::testing::read_folder(watch_log), started);
    }
    std::this_thread::sleep_for(300ms);  // the last records reach the logs
    std::printf("\nviewer %d\n", round + 1);
    std::vector<Record> records = join_records(tandor::testing::read_folder(watch_log), started);
    std::vector<Record> host_records = join_records(tandor::testing::read_folder(host_log).substr(host_bytes), started);
    records.insert(records.end(), host_records.begin(), host_records.end());
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.at < b.at; });
    for (const Record& r : records) std::printf("%7lld  %s\n", static_cast<long long>(r.at), r.text.c_str());
    if (first) {
      firsts.push_back(*first);
      const std::string log = tandor::testing::read_folder(watch_log);
      std::int64_t previous = 0;
      for (Legs& leg : legs) {
        const std::optional<std::int64_t> at = first_record(log, leg.until, started);
        if (!at) break;
        leg.spans.push_back(*at - previous);
        previous = *at;
      }
      std::printf("first video frame %lld ms after watch started\n", static_cast<long long>(*first));
    } else {
      std::printf("no first video frame within 30 s\n%s%s\n", watch.out().c_str(), watch.err().c_str());
    }
    watch.send_signal(SIGTERM);
    watch.wait_exit(20s);
  }
  std::sort(firsts.begin(), firsts.end());
  std::printf("\n");
  for (const Legs& leg : legs) {
    std::printf("%-36s median %5lld ms\n", leg.name, static_cast<long long>(tandor::bench::median_of(leg.spans)));
  }
  if (!firsts.empty()) {
    std::printf("\nfirst video frame after watch started: median %lld ms, %lld to %lld ms over %zu viewers\n",
                static_cast<long long>(firsts[firsts.size() / 2]), static_cast<long long>(firsts.front()),
                static_cast<long long>(firsts.back()), firsts.size());
  }
  return 0;
}
