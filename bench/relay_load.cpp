// Relay load: 512 WebSocket connections in 32 rooms of one host and 15 viewers, all on this
// machine. Hosts and viewers trade ICE candidates through the relay for a fixed time; prints
// messages per second, forwarding latency (p50/p99), the relay's resident memory per connection,
// and what forwarding costs the relay process: CPU seconds per 10,000 forwarded messages, system
// calls and context switches per message. Stops by itself.
//
// Given several relay programs (the built `tandor` and bench/node_relay.js, a minimal Node.js
// relay, when none are given), it measures them in turn, three runs each, alternating, so that
// the figures come from the same minutes of a shared machine; then prints the median of each
// figure and how the first program compares with the others.
//
//   bench_relay_load [--rooms N] [relay program...]
//
// With --presence: 512 presence long-polls of 16 signed-in accounts (Discord faked on loopback)
// wait on one account that then starts a stream naming them; prints how long after the start the
// polls answered (p50/p99, and the last).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <cstdlib>
#include <regex>

#include "common/async/runtime.hpp"
#include "common/async/select.hpp"
#include "common/async/spawn_on_strand.hpp"
#include "signal/src/client/signal_client.hpp"
#include "common/net/http_client.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tandor::signal::Signal;
namespace message = tandor::signal::message;
namespace client = tandor::signal::client;
using Clock = std::chrono::steady_clock;

// main sets this before any worker thread exists, so the coroutines read a plain int without
// synchronisation. Each room adds 15 viewers and a host: 32 rooms give 32 * 16 = 512 connections.
int g_rooms = 32;  // --rooms sets another count, for finding where cost grows
constexpr int kViewersPerRoom = 15;
constexpr auto kRunFor = 10s;
// Across 512 connections this caps the offered load at 512 * 20 = 10,240 messages a second. Each
// sender sleeps this long after a send, so the real rate lies slightly below.
constexpr auto kSendEvery = 50ms;  // 20 messages a second per connection, under the relay's rate window
// The load's own threads, whatever the relay runs with, so the client is never what limits it.
constexpr std::size_t kClientWorkers = 4;
constexpr auto kWarmUp = 1s;        // trading settles before the relay's cost is measured
constexpr auto kPerfAttach = 200ms;  // perf starts counting within this
constexpr int kRunsEach = 3;

// Shared by the receiving tasks on all client workers. The mutex guards `ms`; `received` is atomic
// so the measuring coroutine can sample it in mid-run without stopping the receivers.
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

// The send time travels inside the candidate text as raw steady-clock ticks. That works because
// sender and receiver live in this one process and read the same clock.
std::string stamp() { return "t=" + std::to_string(Clock::now().time_since_epoch().count()); }

// Signals other than Ice, and candidates without the "t=" mark, are passed over and not counted.
// With nanosecond ticks, a candidate "t=1000000" read at tick 3500000 adds 2.5 ms.
void note_latency(const Signal& signal, Latencies& latencies) {
  const auto* ice = std::get_if<message::Ice>(&signal);
  if (ice == nullptr || !ice->candidate.starts_with("t=")) return;
  auto sent = Clock::time_point(Clock::duration(std::stoll(ice->candidate.substr(2))));
  latencies.add(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
}

// Reads the kernel's own figure, which is already in KiB: for "VmRSS:   5120 kB" std::stol skips
// the blanks, stops at the unit and yields 5120. A process that is gone, or has no such line,
// gives 0.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// What the relay process has spent so far, over all its threads.
struct ProcessCost {
  double cpu_seconds = 0;           // user + system time
  long long context_switches = 0;   // voluntary + involuntary
};

// Process-wide user and system time, threads included. With 100 ticks a second, 250 user and 50
// system ticks give 3.0 s. An unreadable stat file gives 0.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The search is for the last ')' because the name may contain parentheses too; starting at the
  // first one would shift all the field numbers after it.
  const auto name_end = text.rfind(')');  // the program name may hold spaces
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  double ticks = 0;
  // Numbers follow the proc manual, where pid is 1 and the name is 2, so the first field after the
  // name is 3. Starting elsewhere would add up the wrong columns.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14 || number == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Walks the task folder because the status file of the process itself covers only its main thread.
// A thread that has exited drops out of the sum. If the folder can't be opened, the error code
// keeps the loop empty and the result is 0.
long long context_switches(pid_t pid) {
  long long total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // 24 and 27 are the lengths of the two labels, colon included. starts_with keeps the
      // "nonvoluntary" line out of the first test, though it contains the same words.
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stoll(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) total += std::stoll(line.substr(27));
    }
  }
  return total;
}

ProcessCost process_cost(pid_t pid) { return ProcessCost{cpu_seconds(pid), context_switches(pid)}; }

// Counts the relay's system calls with perf while it runs; nothing when perf is missing or may
// not count them.
class SyscallCount {
 public:
  // Attaches to a process that is already running and starts counting in the background. "-x,"
  // asks for comma-separated output, and "-o" keeps it out of the bench's own output. The file
  // name holds this process's pid, so two benches at once don't share a file; within one process,
  // only one instance may be active at a time.
  explicit SyscallCount(pid_t pid) : output_("/tmp/relay_load-perf-" + std::to_string(getpid()) + ".txt") {
    const std::string target = std::to_string(pid);
    std::vector<std::string> args = {"perf", "stat", "-e", "raw_syscalls:sys_enter", "-x,", "-o", output_, "-p", target};
    // These pointers refer to the strings in `args`, which must stay alive and unchanged until the
    // spawn returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&perf_, "perf", nullptr, nullptr, argv.data(), environ) != 0) perf_ = -1;
  }

  // Ends the count and returns it, or nothing when perf never started or gave no number. A second
  // call also returns nothing, since the pid is cleared after the first.
  std::optional<long long> stop() {
    if (perf_ <= 0) return std::nullopt;
    // perf stat writes its totals when interrupted, so it gets SIGINT and not a harder signal. The
    // file is complete only after waitpid returns.
    kill(perf_, SIGINT);
    int status = 0;
    waitpid(perf_, &status, 0);
    perf_ = -1;
    std::ifstream read(output_);
    std::optional<long long> count;
    for (std::string line; std::getline(read, line);) {
      if (line.find("raw_syscalls:sys_enter") == std::string::npos) continue;
      // The count is the first column: "264000,,raw_syscalls:sys_enter,..." yields 264000. Where
      // perf could not count, it puts a text in angle brackets there, which the digit test
      // rejects.
      const std::string first = line.substr(0, line.find(','));
      if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) count = std::stoll(first);
    }
    std::remove(output_.c_str());
    return count;
  }

 private:
  std::string output_;
  pid_t perf_ = -1;
};

// The relay's cost over the trading interval, and the messages forwarded in it.
struct Measured {
  ProcessCost cost{};
  std::optional<long long> syscalls{};
  std::uint64_t messages = 0;
};

// Returns the child's pid, which the caller has to end and reap. Both callers fork before they
// build their async runtime, and the child takes over the environment as it stands at this moment.
pid_t start_relay(const std::string& program, int port) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string addr = "127.0.0.1:" + std::to_string(port);
    execl(program.c_str(), program.c_str(), "serve", "--addr", addr.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit leaves the parent's buffered output and exit handlers
    // alone, which the child holds copies of.
    _exit(127);
  }
  return pid;
}

// True once something accepts on `port`; false when the relay ended or took too long.
bool wait_until_listening(pid_t relay, int port) {
  const auto give_up = Clock::now() + 30s;
  while (Clock::now() < give_up) {
    // With WNOHANG this gives 0 while the relay still runs and its pid once it has ended, for
    // example with 127 after a failed exec. That spares the full 30 s wait.
    if (waitpid(relay, nullptr, WNOHANG) == relay) return false;
    // Each attempt takes a new socket, because a socket whose connect failed can't be relied on
    // for another try.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Receives until the connection ends, noting the latency of each timed candidate.
asio::awaitable<void> receive_all(client::SignalClient& c, Latencies& latencies) {
  while (auto signal = co_await c.incoming.recv()) note_latency(*signal, latencies);
}

// `c` is held by reference and must outlive the task; `end` and `peers` are copied into the
// coroutine. The stamp is taken before the message is queued, so time spent in the client's own
// queue counts as latency.
asio::awaitable<void> send_until(client::SignalClient& c, Clock::time_point end, std::vector<std::string> peers) {
  std::size_t next = 0;
  while (Clock::now() < end) {
    message::Ice ice;
    // A host goes round its viewers: with 15 peers and one message per 50 ms, each viewer hears
    // from it about every 750 ms. Viewers pass an empty list and leave `peer` empty.
    ice.peer = peers.empty() ? std::string() : peers[next++ % peers.size()];
    ice.candidate = stamp();
    c.outgoing.send(std::move(ice));
    co_await tandor::async::sleep_for(kSendEvery);
  }
}

// Once the sending and receiving tasks run, a Room must not move, since they hold references to
// its clients.
struct Room {
  client::SignalClient host;
  std::vector<std::string> peers;
  std::vector<client::SignalClient> viewers;
};

// Connects a host, waits for its room code, then lets the viewers join one by one. The next viewer
// connects only after the host has been told of the last one. Gives nothing when a connection
// fails or no code arrives.
asio::awaitable<std::optional<Room>> open_room(std::string url) {
  Room room;
  auto host = co_await client::connect_signal_client(url);
  if (!host) co_return std::nullopt;
  room.host = std::move(*host);
  room.host.outgoing.send(message::Host{});
  std::string code;
  // Other signals are read and dropped. If the connection ends first, the loop stops with `code`
  // still empty, which the check below turns into a failure.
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
    // The peer id is learnt from the host's side of the connection, as the host needs it to
    // address this viewer in send_until.
    while (auto signal = co_await room.host.incoming.recv()) {
      if (auto* joined = std::get_if<message::ViewerJoined>(&*signal)) {
        room.peers.push_back(joined->peer);
        break;
      }
    }
  }
  co_return room;
}

// Sorts the caller's vector in place and takes the value at index p * n, rounded down. Ten values
// give index 5 for p = 0.50 and index 9 for 0.99; the clamp keeps p = 1 inside the vector. No
// values give 0.
double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// --- presence mode ---

constexpr int kWatchers = 16;         // accounts; 32 polls each stay well inside the 60-request budget
constexpr int kPollsPerWatcher = 32;  // 512 polls, every presence permit
constexpr auto kSettle = 1s;          // no poll sent for this long: all of them are waiting

struct Account {
  std::string id;
  std::string token;
};

// The browser sign-in of one Discord user through the relay; nothing when a step fails.
std::optional<Account> sign_in(const std::string& relay, tandor::testing::FakeDiscord& discord, const std::string& id) {
  // The user's JSON is assembled around `id`, so the same id can later name the account in the
  // presence query and in the host's `visible_to` list.
  auto token = tandor::testing::browser_sign_in(relay, discord,
                                                R"({"id":")" + id + R"(","username":"u)" + id +
                                                    R"(","global_name":"User","avatar":null,"discriminator":"0"})");
  if (!token) return std::nullopt;
  return Account{id, *token};
}

// Takes its strings by value, so they live in the coroutine for as long as the request is held
// open.
asio::awaitable<tandor::Result<tandor::net::HttpResponse>> get_presence(std::string url, std::string token) {
  tandor::net::HttpRequest request;
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  tandor::net::HttpOptions options;
  // An absolute time, set anew in each call, so a poll that is sent again gets the full 30 s.
  options.deadline = Clock::now() + 30s;
  co_return co_await tandor::net::fetch(std::move(request), std::move(options));
}

// Shared by all polls. The mutex guards `answered_at` and `failed`; the atomics are touched
// without it. `last_attempt` holds steady-clock ticks, which the settling loop compares with the
// present.
struct PollOutcomes {
  std::mutex mutex;
  std::vector<Clock::time_point> answered_at;
  int failed = 0;  // transport errors, or an answer that is not the host live
  std::atomic<std::int64_t> last_attempt{0};
  std::atomic<int> early{0};  // answered before the host started
  std::atomic<bool> host_started{false};
};

// Sends one long poll, again while the shared admission pool turns it away.
asio::awaitable<void> long_poll(std::string url, std::string token, PollOutcomes& outcomes) {
  for (;;) {
    // Stored before each try, retries included, so a poll that keeps being turned away also keeps
    // the bench from taking the polls as settled.
    outcomes.last_attempt.store(Clock::now().time_since_epoch().count());
    auto answer = co_await get_presence(url, token);
    // Taken before the mutex, so that polls queueing for the lock don't appear to have been
    // answered later.
    const auto at = Clock::now();
    if (answer && answer->status == 429) {
      co_await tandor::async::sleep_for(10ms);
      continue;
    }
    // Comes after the 429 check, so a rejected try is not counted as an early answer.
    if (!outcomes.host_started.load()) outcomes.early.fetch_add(1);
    std::lock_guard lock(outcomes.mutex);
    if (!answer || answer->status != 200 || answer->body.find(R"("state":"live")") == std::string::npos) {
      ++outcomes.failed;
    } else {
      outcomes.answered_at.push_back(at);
    }
    co_return;
  }
}

// Starts the relay against the fake sign-in service, signs in one host and 16 watchers, parks the
// polls, then starts the stream and times the answers. Returns 0 only when no poll failed or was
// answered early.
int run_presence_bench(const std::string& program) {
  tandor::testing::FakeDiscord discord("bench-client", "bench-secret");
  // Falls between 20000 and 39999: pid 45678 gives 20000 + 5678 = 25678. The port has to be known
  // before the relay starts, because the redirect address in its environment contains it.
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Inherited by the relay: sign-in against the fake Discord, everything in memory.
  setenv("DISCORD_CLIENT_ID", "bench-client", 1);
  setenv("DISCORD_CLIENT_SECRET", "bench-secret", 1);
  setenv("DISCORD_REDIRECT_URI", (base + "/auth/callback").c_str(), 1);
  for (const char* origin : {"TANDOR_DISCORD_WEB_ORIGIN", "TANDOR_DISCORD_API_ORIGIN", "TANDOR_DISCORD_CDN_ORIGIN"}) {
    setenv(origin, discord.origin().c_str(), 1);
  }
  for (const char* table : {"TANDOR_TABLE_ACCOUNT", "TANDOR_TABLE_KEY", "TANDOR_TABLE_NAME"}) unsetenv(table);
  pid_t relay = start_relay(program, port);
  const auto up_by = Clock::now() + 10s;
  // Waits for a good answer from the health address, not just an open port. After 10 s without one
  // the relay is stopped and reaped.
  while (tandor::testing::http_get(base + "/health").status != 200) {
    if (Clock::now() > up_by) {
      std::fprintf(stderr, "relay_load: the relay did not start\n");
      kill(relay, SIGTERM);
      waitpid(relay, nullptr, 0);
      return 1;
    }
    std::this_thread::sleep_for(20ms);
  }

  std::optional<Account> host = sign_in(base, discord, "7000000000000000000");
  std::vector<Account> watchers;
  // The 16 ids end in 001 to 016 and so differ from the host's, which ends in 000. A failed
  // sign-in leaves the list short, and the size check below catches that.
  for (int w = 0; w < kWatchers && host; ++w) {
    auto watcher = sign_in(base, discord, std::to_string(7000000000000000001LL + w));
    if (!watcher) break;
    watchers.push_back(std::move(*watcher));
  }
  auto runtime = tandor::async::build_async_runtime(kClientWorkers);
  if (!host || watchers.size() != kWatchers || !runtime) {
    std::fprintf(stderr, "relay_load: could not sign the accounts in\n");
    kill(relay, SIGTERM);
    waitpid(relay, nullptr, 0);
    return 1;
  }

  PollOutcomes outcomes;
  std::optional<Clock::time_point> started;
  const std::string presence = base + "/presence?ids=" + host->id;
  // Takes all it needs as parameters and captures nothing: captures would live in the lambda
  // object, whereas parameters are kept in the coroutine itself. `outcomes` and `started` are
  // references because they are read after block_on returns.
  bool ok = runtime->block_on([](std::string presence, std::string ws, Account host, std::vector<Account> watchers,
                                 PollOutcomes& outcomes,
                                 std::optional<Clock::time_point>& started) -> asio::awaitable<bool> {
    // This answer is wanted only for its revision. The polls send that back as `since`, which
    // marks the state they already know.
    auto first = co_await get_presence(presence + "&wait=20", watchers[0].token);
    std::smatch found;
    const std::string body = first ? first->body : std::string();
    if (!std::regex_search(body, found, std::regex(R"re("revision":"([0-9a-f]{64})")re"))) {
      std::fprintf(stderr, "relay_load: no presence revision\n");
      co_return false;
    }
    const std::string waiting = presence + "&wait=20&since=" + found[1].str();

    auto executor = co_await asio::this_coro::executor;
    std::vector<tandor::async::JoinHandle<void>> polls;
    // The modulo deals the polls out evenly: 512 polls over 16 accounts make 32 each.
    for (int p = 0; p < kWatchers * kPollsPerWatcher; ++p) {
      polls.push_back(tandor::async::spawn(executor, long_poll(waiting, watchers[p % kWatchers].token, outcomes)));
    }
    const auto settle_by = Clock::now() + 20s;
    // Goes on as long as some poll was sent within the last second. Polls that never come to rest
    // end the run after 20 s.
    while (Clock::now() - Clock::time_point(Clock::duration(outcomes.last_attempt.load())) < kSettle) {
      if (Clock::now() > settle_by) {
        std::fprintf(stderr, "relay_load: the polls did not settle\n");
        co_return false;
      }
      co_await tandor::async::sleep_for(50ms);
    }

    tandor::signal::client::SignalClientOptions client_options;
    auto connected = co_await tandor::signal::client::connect_signal_client(ws, client_options);
    if (!connected) co_return false;
    tandor::signal::client::SignalClient client = std::move(*connected);
    client.outgoing.send(message::Authenticate{.session = host.token});
    while (auto signal = co_await client.incoming.recv()) {
      if (std::holds_alternative<message::Authenticated>(*signal)) break;
    }
    message::Host hosting;
    for (const Account& watcher : watchers) hosting.visible_to.push_back(watcher.id);
    // Set before the host message goes out, so no answer caused by that message can count as
    // early. The start time is also taken before sending, so the figures include the message's way
    // to the relay.
    outcomes.host_started.store(true);
    started = Clock::now();
    client.outgoing.send(std::move(hosting));
    // The host stays connected until each poll has returned; closing first could let a late poll
    // find the stream already gone.
    for (auto& poll : polls) co_await poll.join();
    co_await tandor::signal::client::close_signal_client(std::move(client));
    co_return true;
  }(presence, "ws://127.0.0.1:" + std::to_string(port) + "/ws", *host, watchers, outcomes, started));

  kill(relay, SIGTERM);
  waitpid(relay, nullptr, 0);
  if (!ok || !started) return 1;
  std::vector<double> ms;
  for (const auto& at : outcomes.answered_at) {
    ms.push_back(std::chrono::duration<double, std::milli>(at - *started).count());
  }
  const double last = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  std::printf("presence: %d long-polls waiting on one host (%d accounts); %zu answered live, %d failed, %d early\n",
              kWatchers * kPollsPerWatcher, kWatchers, ms.size(), outcomes.failed, outcomes.early.load());
  std::printf("presence: answered after the host started: p50 %.1f ms, p99 %.1f ms, all by %.1f ms\n",
              percentile(ms, 0.50), percentile(ms, 0.99), last);
  return outcomes.failed == 0 && outcomes.early.load() == 0 ? 0 : 1;
}

// One run's figures.
struct RunFigures {
  double kib_per_connection = 0;
  double messages_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double cpu_per_10k = 0;  // CPU seconds per 10,000 forwarded messages
  double switches_per_message = 0;
  std::optional<double> syscalls_per_message{};
};

// Runs one relay through a full load and returns its figures, or nothing when a step failed or no
// message came through. Each call starts a new relay process, so memory and CPU time don't carry
// over between runs.
std::optional<RunFigures> measure_relay(const std::string& program) {
  const int port = tandor::testing::free_loopback_port();
  pid_t relay = start_relay(program, port);
  if (!wait_until_listening(relay, port)) {
    std::fprintf(stderr, "relay_load: %s did not start\n", program.c_str());
    kill(relay, SIGKILL);
    waitpid(relay, nullptr, 0);
    return std::nullopt;
  }
  // The pause lets start-up work finish, so that its memory falls into the baseline and is not
  // charged to the connections.
  std::this_thread::sleep_for(300ms);
  long rss_before = resident_kib(relay);
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws";

  auto runtime = tandor::async::build_async_runtime(kClientWorkers);
  if (!runtime) return std::nullopt;
  Latencies latencies;
  Measured measured;
  RunFigures figures;
  bool ok = runtime->block_on([](std::string url, pid_t relay, long rss_before, Latencies& latencies,
                                 Measured& measured, RunFigures& figures) -> asio::awaitable<bool> {
    // All rooms are in place before the first task starts. A push_back after that could move the
    // clients the tasks refer to.
    std::vector<Room> rooms;
    for (int r = 0; r < g_rooms; ++r) {
      auto room = co_await open_room(url);
      if (!room) {
        std::fprintf(stderr, "relay_load: could not set up room %d\n", r);
        co_return false;
      }
      rooms.push_back(std::move(*room));
    }
    // Read before any candidate is traded, so this is the cost of open, idle connections. A growth
    // of 10,240 KiB over 512 connections is 20 KiB each.
    long rss_after = resident_kib(relay);
    int connections = g_rooms * (kViewersPerRoom + 1);
    figures.kib_per_connection = static_cast<double>(rss_after - rss_before) / connections;
    std::printf("connections: %d in %d rooms; relay resident memory %.1f KiB per connection\n", connections, g_rooms,
                figures.kib_per_connection);

    auto executor = co_await asio::this_coro::executor;
    // One shared deadline, so all senders stop together however long it takes to start the tasks.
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
    co_await tandor::async::sleep_for(kWarmUp);
    SyscallCount syscalls(relay);
    co_await tandor::async::sleep_for(kPerfAttach);
    const ProcessCost cost_from = process_cost(relay);
    const std::uint64_t messages_from = latencies.received.load();
    // Lasts 10 s - 1 s - 2 * 0.2 s = 8.6 s. The second 0.2 s is kept back so that trading still
    // goes on while perf counts past the end of the interval.
    co_await tandor::async::sleep_for(kRunFor - kWarmUp - 2 * kPerfAttach);
    const ProcessCost cost_to = process_cost(relay);
    measured.messages = latencies.received.load() - messages_from;
    measured.cost = ProcessCost{cost_to.cpu_seconds - cost_from.cpu_seconds,
                                cost_to.context_switches - cost_from.context_switches};
    // perf counted a little before and after: scale its count to the measured interval.
    co_await tandor::async::sleep_for(kPerfAttach);
    // Covers the measured interval plus the extra wait, close to what perf saw. With 264,000 calls
    // counted, 86,000 messages measured and 88,000 here, the scaled count is 258,000. Multiplying
    // before dividing keeps the integer rounding to the last step.
    const std::uint64_t perf_messages = latencies.received.load() - messages_from;
    if (auto counted = syscalls.stop(); counted && perf_messages > 0) {
      measured.syscalls = *counted * static_cast<long long>(measured.messages) / static_cast<long long>(perf_messages);
    }
    // Gives messages still under way time to arrive before the receivers are stopped.
    co_await tandor::async::sleep_for(500ms);
    // The pumps hold references to the clients: end them before the clients go.
    for (auto& task : tasks) task.abort();
    // abort only asks a task to end; join waits until it has. Only then may the clients be moved
    // away below.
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
  }(url, relay, rss_before, latencies, measured, figures));

  // The relay is reaped before the checks, so a failed load doesn't leave it running into the next
  // measurement.
  kill(relay, SIGTERM);
  waitpid(relay, nullptr, 0);
  // Also guards the divisions by the message count below.
  if (!ok || measured.messages == 0) return std::nullopt;
  double seconds = std::chrono::duration<double>(kRunFor).count();
  // Rate and latency cover the whole 10 s, warm-up included, while the cost figures use only the
  // measured interval. 102,400 messages received would be 10,240 a second.
  figures.messages_per_second = static_cast<double>(latencies.received.load()) / seconds;
  figures.p50_ms = percentile(latencies.ms, 0.50);
  figures.p99_ms = percentile(latencies.ms, 0.99);
  const double messages = static_cast<double>(measured.messages);
  // 2.15 CPU seconds for 86,000 messages come to 0.25 per 10,000.
  figures.cpu_per_10k = measured.cost.cpu_seconds * 10'000 / messages;
  figures.switches_per_message = static_cast<double>(measured.cost.context_switches) / messages;
  if (measured.syscalls) figures.syscalls_per_message = static_cast<double>(*measured.syscalls) / messages;
  std::printf("forwarded: %.0f messages/s; latency p50 %.3f ms, p99 %.3f ms (%llu messages)\n",
              figures.messages_per_second, figures.p50_ms, figures.p99_ms,
              static_cast<unsigned long long>(latencies.received.load()));
  std::printf("relay cost: %.3f CPU s per 10,000 forwarded messages; %.2f context switches per message\n",
              figures.cpu_per_10k, figures.switches_per_message);
  if (figures.syscalls_per_message) {
    std::printf("relay cost: %.2f system calls per message\n", *figures.syscalls_per_message);
  } else {
    std::printf("relay cost: system calls per message not measured (perf is missing or may not count them)\n");
  }
  return figures;
}

// `figure` picks the number to compare from each run. Three runs give the middle value, index 1;
// an even count would give the upper of the two middle ones. `runs` must not be empty.
template <class Figure>
double median_of(std::vector<RunFigures>& runs, Figure figure) {
  std::vector<double> values;
  for (const RunFigures& run : runs) values.push_back(figure(run));
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Medians {
  double kib = 0, rate = 0, p50 = 0, p99 = 0, cpu = 0;
};

// Each figure gets its own median, so one row may combine numbers from different runs.
Medians medians(std::vector<RunFigures>& runs) {
  return Medians{.kib = median_of(runs, [](const RunFigures& r) { return r.kib_per_connection; }),
                 .rate = median_of(runs, [](const RunFigures& r) { return r.messages_per_second; }),
                 .p50 = median_of(runs, [](const RunFigures& r) { return r.p50_ms; }),
                 .p99 = median_of(runs, [](const RunFigures& r) { return r.p99_ms; }),
                 .cpu = median_of(runs, [](const RunFigures& r) { return r.cpu_per_10k; })};
}

std::string name_of(const std::string& program) { return std::filesystem::path(program).filename().string(); }

}  // namespace

int main(int argc, char** argv) {
  bool presence = false;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--presence") {
      presence = true;
    } else if (arg == "--rooms" && i + 1 < argc) {
      // atoi gives 0 for text that is no number, and the lower bound turns that, or a negative
      // count, into one room.
      g_rooms = std::max(1, std::atoi(argv[++i]));
    } else {
      programs.push_back(arg);
    }
  }
  // Without TANDOR_BIN_DIR, the programs beside this one.
  std::error_code error;
  const auto own_folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  const std::string tandor =
      std::getenv("TANDOR_BIN_DIR") ? tandor::testing::built_program("tandor") : (own_folder / "tandor").string();
  // This mode runs a single program once; further programs and the room count have no effect on
  // it.
  if (presence) return run_presence_bench(!programs.empty() ? programs[0] : tandor);
  if (programs.empty()) {
    programs.push_back(tandor);
    const auto node_relay = std::filesystem::path(TANDOR_BENCH_DIR) / "node_relay.js";
    if (std::filesystem::exists(node_relay)) programs.push_back(node_relay.string());
  }

  std::vector<std::vector<RunFigures>> runs(programs.size());
  for (int round = 0; round < kRunsEach; ++round) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      std::printf("--- %s, run %d of %d\n", name_of(programs[p]).c_str(), round + 1, kRunsEach);
      // Shows the heading while the run is still going, even when stdout is a pipe or a file.
      std::fflush(stdout);
      auto figures = measure_relay(programs[p]);
      // One failed run ends the whole bench, so the medians below are taken over a full set of
      // runs.
      if (!figures) return 1;
      runs[p].push_back(*figures);
      std::fflush(stdout);
    }
  }

  std::printf("--- medians of %d runs each\n", kRunsEach);
  std::vector<Medians> each;
  for (std::size_t p = 0; p < programs.size(); ++p) {
    each.push_back(medians(runs[p]));
    std::printf("%-16s %.3f CPU s / 10,000 msgs, p50 %.3f ms, p99 %.3f ms, %.1f KiB per connection, %.0f messages/s\n",
                name_of(programs[p]).c_str(), each[p].cpu, each[p].p50, each[p].p99, each[p].kib, each[p].rate);
  }
  // The ratios divide the first program by the other, so below 1 the first one is cheaper or
  // faster: 0.2 against 0.5 CPU seconds prints 0.40x. With a single program the loop does nothing.
  for (std::size_t p = 1; p < programs.size(); ++p) {
    std::printf("%s against %s: CPU per message %.2fx, p99 %.2fx, memory per connection %.2fx\n",
                name_of(programs[0]).c_str(), name_of(programs[p]).c_str(), each[0].cpu / each[p].cpu,
                each[0].p99 / each[p].p99, each[0].kib / each[p].kib);
  }
  return 0;
}
