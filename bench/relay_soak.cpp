// Relay soak: 512 WebSockets churning against the real `tandor serve` for ten minutes (a second
// argument sets other seconds, for a trial run). In pairs, each socket over and over connects,
// hosts or joins, trades an offer, an answer and candidates, and leaves: half of the leavings with
// a close frame, half dropped without one. Prints the relay's resident memory and open
// descriptors at the start and the end, and every step that went unanswered. Stops by itself.
//
//   bench_relay_soak [path/to/tandor] [seconds]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_figures.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/relay_signalling.hpp"
#include "tests/support/test_sockets.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tandor::testing::TcpTarget;
using tandor::testing::WebSocketTestClient;
namespace msg = tandor::signal::message;
namespace testing = tandor::testing;

constexpr int kPairs = 256;  // 512 sockets, the relay's every WebSocket place
constexpr auto kStepLimit = 5s;
constexpr auto kPause = 20ms;  // between one pair's rounds

struct Tally {
  std::atomic<long> rounds{0};
  std::atomic<long> refused{0};  // 503 while places were still being given back: retried
  std::mutex mutex;
  std::vector<std::string> unanswered;

  void miss(int pair, long round, const char* step) {
    std::lock_guard lock(mutex);
    unanswered.push_back("pair " + std::to_string(pair) + " round " + std::to_string(round) + ": " + step);
  }
};

// One socket's upgrade; false (after counting why) when it was not admitted.
bool admitted(WebSocketTestClient& socket, Tally& tally, int pair, long round, const char* who) {
  const int status = socket.upgrade_status(kStepLimit);
  if (status == 101) return true;
  if (status == 503) {
    tally.refused.fetch_add(1);
  } else {
    tally.miss(pair, round, who);
  }
  return false;
}

// One round of a host and a viewer; false when a step went unanswered.
bool round_trip(const TcpTarget& relay, Tally& tally, int pair, long round) {
  WebSocketTestClient host(relay);
  if (!admitted(host, tally, pair, round, "host upgrade")) return false;
  const std::string code = testing::host_room(host, kStepLimit);
  if (code.empty()) return tally.miss(pair, round, "hosting"), false;
  WebSocketTestClient viewer(relay);
  if (!admitted(viewer, tally, pair, round, "viewer upgrade")) return false;
  auto joined = testing::join_room(viewer, code, kStepLimit);
  if (!joined || !std::holds_alternative<msg::StreamInfo>(*joined)) return tally.miss(pair, round, "streaminfo"), false;
  auto peer = testing::next_of<msg::ViewerJoined>(host, kStepLimit);
  if (!peer) return tally.miss(pair, round, "viewerjoined"), false;

  testing::send_signal(viewer, msg::Sdp{.peer = "", .kind = "offer", .sdp = "v=0 soak offer"});
  if (!testing::next_of<msg::Sdp>(host, kStepLimit)) return tally.miss(pair, round, "offer"), false;
  testing::send_signal(host, msg::Sdp{.peer = peer->peer, .kind = "answer", .sdp = "v=0 soak answer"});
  if (!testing::next_of<msg::Sdp>(viewer, kStepLimit)) return tally.miss(pair, round, "answer"), false;
  for (std::uint32_t i = 0; i < 2; ++i) {
    testing::send_signal(viewer, msg::Ice{.peer = "", .mline = i, .candidate = "candidate:soak"});
    if (!testing::next_of<msg::Ice>(host, kStepLimit)) return tally.miss(pair, round, "ice"), false;
  }
  if (round % 2 == 0) {
    viewer.close_properly();
    host.close_properly();
  } else {
    viewer.drop();
    host.drop();
  }
  return true;
}

void churn(const TcpTarget& relay, Tally& tally, int pair, Clock::time_point end) {
  for (long round = 0; Clock::now() < end; ++round) {
    if (round_trip(relay, tally, pair, round)) tally.rounds.fetch_add(1);
    std::this_thread::sleep_for(kPause);
  }
}

double mib(std::int64_t kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string folder = std::filesystem::absolute(argv[1]).parent_path().string();
    ::setenv("TANDOR_BIN_DIR", folder.c_str(), 1);
  }
  const auto length = std::chrono::seconds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 600);
  testing::raise_descriptor_limit(8192);
  testing::RelayProcess relay;
  if (relay.port() == 0) {
    std::fprintf(stderr, "relay_soak: the relay did not start\n");
    return 1;
  }
  const TcpTarget target{.port = relay.port()};
  const pid_t pid = relay.pid();
  const std::int64_t idle_kib = testing::resident_kib(pid);
  const int fds_before = testing::open_descriptors(pid);

  Tally tally;
  const auto start = Clock::now();
  const auto end = start + length;
  std::vector<std::thread> pairs;
  for (int p = 0; p < kPairs; ++p) pairs.emplace_back([&, p] { churn(target, tally, p, end); });

  // The first tenth warms the relay up (its allocator and tables); drift counts from there.
  std::this_thread::sleep_until(start + length / 10);
  const std::int64_t start_kib = testing::resident_kib(pid);
  std::printf("start: resident %.1f MiB (idle %.1f MiB), %d descriptors before the churn\n", mib(start_kib),
              mib(idle_kib), fds_before);
  for (auto next = start + 60s; next < end; next += 60s) {
    std::this_thread::sleep_until(next);
    std::printf("  %3lld s: resident %.1f MiB, %d descriptors, %ld rounds\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(next - start).count()),
                mib(testing::resident_kib(pid)), testing::open_descriptors(pid), tally.rounds.load());
    std::fflush(stdout);
  }
  std::this_thread::sleep_until(end);
  const std::int64_t end_kib = testing::resident_kib(pid);
  for (auto& pair : pairs) pair.join();
  std::this_thread::sleep_for(2s);  // dropped sockets are noticed and cleaned up
  const int fds_after = testing::open_descriptors(pid);

  const double seconds = std::chrono::duration<double>(length).count();
  std::printf("end: resident %.1f MiB, drift %+.1f %% from the start\n", mib(end_kib),
              100.0 * static_cast<double>(end_kib - start_kib) / static_cast<double>(start_kib));
  std::printf("descriptors: %d before, %d after (%+d left behind)\n", fds_before, fds_after, fds_after - fds_before);
  std::printf("rounds: %ld in %.0f s (%.0f a second, 2 sockets each); refused with 503 and retried: %ld\n",
              tally.rounds.load(), seconds, static_cast<double>(tally.rounds.load()) / seconds, tally.refused.load());
  std::printf("unanswered: %zu\n", tally.unanswered.size());
  for (std::size_t i = 0; i < std::min<std::size_t>(tally.unanswered.size(), 20); ++i) {
    std::printf("  %s\n", tally.unanswered[i].c_str());
  }
  return tally.unanswered.empty() && fds_after <= fds_before ? 0 : 1;
}
