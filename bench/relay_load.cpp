// Relay load: 512 WebSocket connections in 32 rooms of one host and 15 viewers, all on this
// machine. Hosts and viewers trade ICE candidates through the relay for a fixed time; prints
// messages per second, forwarding latency (p50/p99) and the relay's resident memory per
// connection. Stops by itself.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/async/runtime.hpp"
#include "common/async/select.hpp"
#include "common/async/spawn_on_strand.hpp"
#include "signal/src/client/signal_client.hpp"
#include "tests/support/run_process.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tandor::signal::Signal;
namespace message = tandor::signal::message;
namespace client = tandor::signal::client;
using Clock = std::chrono::steady_clock;

int g_rooms = 32;  // a second argument sets another count, for finding where cost grows
constexpr int kViewersPerRoom = 15;
constexpr auto kRunFor = 10s;
constexpr auto kSendEvery = 50ms;  // 20 messages a second per connection, under the relay's rate window

struct Latencies {
  std::mutex mutex;
  std::vector<double> ms;
  std::atomic<std::uint64_t> received{0};
  void add(double v) {
    received.fetch_add(1);
    std::lock_guard lock(mutex);
    ms.push_back(v);
  }
};

std::string stamp() { return "t=" + std::to_string(Clock::now().time_since_epoch().count()); }

void note_latency(const Signal& signal, Latencies& latencies) {
  const auto* ice = std::get_if<message::Ice>(&signal);
  if (ice == nullptr || !ice->candidate.starts_with("t=")) return;
  auto sent = Clock::time_point(Clock::duration(std::stoll(ice->candidate.substr(2))));
  latencies.add(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

pid_t start_relay(const std::string& program, int port) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string addr = "127.0.0.1:" + std::to_string(port);
    execl(program.c_str(), program.c_str(), "serve", "--addr", addr.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Receives until the connection ends, noting the latency of each timed candidate.
asio::awaitable<void> receive_all(client::SignalClient& c, Latencies& latencies) {
  while (auto signal = co_await c.incoming.recv()) note_latency(*signal, latencies);
}

asio::awaitable<void> send_until(client::SignalClient& c, Clock::time_point end, std::vector<std::string> peers) {
  std::size_t next = 0;
  while (Clock::now() < end) {
    message::Ice ice;
    ice.peer = peers.empty() ? std::string() : peers[next++ % peers.size()];
    ice.candidate = stamp();
    c.outgoing.send(std::move(ice));
    co_await tandor::async::sleep_for(kSendEvery);
  }
}

struct Room {
  client::SignalClient host;
  std::vector<std::string> peers;
  std::vector<client::SignalClient> viewers;
};

asio::awaitable<std::optional<Room>> open_room(std::string url) {
  Room room;
  auto host = co_await client::connect_signal_client(url);
  if (!host) co_return std::nullopt;
  room.host = std::move(*host);
  room.host.outgoing.send(message::Host{});
  std::string code;
  while (auto signal = co_await room.host.incoming.recv()) {
    if (auto* hosting = std::get_if<message::Hosting>(&*signal)) {
      code = hosting->code;
      break;
    }
  }
  if (code.empty()) co_return std::nullopt;
  for (int v = 0; v < kViewersPerRoom; ++v) {
    auto viewer = co_await client::connect_signal_client(url);
    if (!viewer) co_return std::nullopt;
    message::Join join;
    join.code = code;
    viewer->outgoing.send(std::move(join));
    room.viewers.push_back(std::move(*viewer));
    while (auto signal = co_await room.host.incoming.recv()) {
      if (auto* joined = std::get_if<message::ViewerJoined>(&*signal)) {
        room.peers.push_back(joined->peer);
        break;
      }
    }
  }
  co_return room;
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : tandor::testing::built_program("tandor");
  if (argc > 2) g_rooms = std::max(1, std::atoi(argv[2]));
  int port = 20000 + static_cast<int>(getpid() % 20000);
  pid_t relay = start_relay(program, port);
  std::this_thread::sleep_for(300ms);
  long rss_before = resident_kib(relay);
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws";

  auto runtime = tandor::async::build_async_runtime();
  if (!runtime) return 1;
  Latencies latencies;
  bool ok = runtime->block_on([](std::string url, pid_t relay, long rss_before, Latencies& latencies) -> asio::awaitable<bool> {
    std::vector<Room> rooms;
    for (int r = 0; r < g_rooms; ++r) {
      auto room = co_await open_room(url);
      if (!room) {
        std::fprintf(stderr, "relay_load: could not set up room %d\n", r);
        co_return false;
      }
      rooms.push_back(std::move(*room));
    }
    long rss_after = resident_kib(relay);
    int connections = g_rooms * (kViewersPerRoom + 1);
    std::printf("connections: %d in %d rooms; relay resident memory %.1f KiB per connection\n", connections, g_rooms,
                static_cast<double>(rss_after - rss_before) / connections);

    auto executor = co_await asio::this_coro::executor;
    auto end = Clock::now() + kRunFor;
    std::vector<tandor::async::JoinHandle<void>> tasks;
    for (auto& room : rooms) {
      tasks.push_back(tandor::async::spawn(executor, receive_all(room.host, latencies)));
      tasks.push_back(tandor::async::spawn(executor, send_until(room.host, end, room.peers)));
      for (auto& viewer : room.viewers) {
        tasks.push_back(tandor::async::spawn(executor, receive_all(viewer, latencies)));
        tasks.push_back(tandor::async::spawn(executor, send_until(viewer, end, {})));
      }
    }
    co_await tandor::async::sleep_for(kRunFor + 500ms);
    // The pumps hold references to the clients: end them before the clients go.
    for (auto& task : tasks) task.abort();
    for (auto& task : tasks) co_await task.join();
    auto closing_from = Clock::now();
    std::vector<tandor::async::JoinHandle<void>> closes;
    for (auto& room : rooms) {
      for (auto& viewer : room.viewers) closes.push_back(tandor::async::spawn(executor, client::close_signal_client(std::move(viewer))));
      closes.push_back(tandor::async::spawn(executor, client::close_signal_client(std::move(room.host))));
    }
    for (auto& close : closes) co_await close.join();
    std::printf("closing all connections took %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - closing_from).count());
    co_return true;
  }(url, relay, rss_before, latencies));

  kill(relay, SIGTERM);
  waitpid(relay, nullptr, 0);
  if (!ok) return 1;
  double seconds = std::chrono::duration<double>(kRunFor).count();
  std::printf("forwarded: %.0f messages/s; latency p50 %.3f ms, p99 %.3f ms (%llu messages)\n",
              static_cast<double>(latencies.received.load()) / seconds, percentile(latencies.ms, 0.50),
              percentile(latencies.ms, 0.99), static_cast<unsigned long long>(latencies.received.load()));
  return 0;
}
