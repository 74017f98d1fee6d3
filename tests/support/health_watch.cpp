/*
 * Times single health requests over fresh connections, and repeats them on a background thread
 * until stopped. The thread records its figures in atomics, so a test can read them while it still
 * runs.
 */
#include "tests/support/health_watch.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/tcp_test_server.hpp"

namespace tandor::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds left_until(SteadyClock::time_point deadline) {
  return std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
}

}  // namespace

std::optional<milliseconds> health_answer_time(const TcpTarget& relay, milliseconds limit) {
  const auto start = SteadyClock::now();
  const auto deadline = start + limit;
  const int fd = open_tcp(relay, limit);
  if (fd < 0) return std::nullopt;
  std::string answer;
  if (write_all(fd, "GET /health HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n")) {
    char chunk[1024];
    for (;;) {
      pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
      // Recomputed on each pass, so an answer that trickles in cannot stretch the limit; less than
      // 1 ms left rounds down to 0 and ends the wait.
      const auto left = left_until(deadline).count();
      if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) != 1) break;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const bool ok = answer.starts_with("HTTP/1.1 200 ") && answer.ends_with("\r\n\r\nok");
  if (!ok || SteadyClock::now() > deadline) return std::nullopt;
  return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
}

// The thread starts here and uses the counters at once, so thread_ must stay the last member,
// initialised after them.
HealthWatch::HealthWatch(TcpTarget relay, milliseconds limit, milliseconds every)
    : thread_([this, relay, limit, every] { run(relay, limit, every); }) {}

HealthWatch::~HealthWatch() { stop(); }

// Waits for the request and pause in progress; the joinable check lets the destructor call this
// again after a test has.
void HealthWatch::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void HealthWatch::run(TcpTarget relay, milliseconds limit, milliseconds every) {
  while (!stopping_) {
    const auto started = SteadyClock::now();
    auto took = health_answer_time(relay, limit);
    ++asked_;
    // A miss leaves the slowest time alone, which covers answered requests only.
    if (!took) {
      ++missed_;
    } else if (took->count() > slowest_ms_) {
      slowest_ms_ = took->count();
    }
    // Counted from the request's start: with a 100 ms interval, a 30 ms answer leaves a 70 ms
    // pause and a 250 ms one none.
    std::this_thread::sleep_until(started + every);
  }
}

std::string HealthWatch::summary() const {
  return "asked " + std::to_string(asked()) + ", missed " + std::to_string(missed()) + ", slowest " +
         std::to_string(slowest().count()) + " ms";
}

}  // namespace tandor::testing
