#pragma once
// Test support: asks a relay's GET /health over and over on a thread of its own while a test
// loads the relay, and keeps the slowest answer and the requests that got none in time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/test_sockets.hpp"

namespace tandor::testing {

// How long one GET /health took to be answered 200 "ok", or nothing within `limit`.
std::optional<std::chrono::milliseconds> health_answer_time(const TcpTarget& relay, std::chrono::milliseconds limit);

class HealthWatch {
 public:
  // Starts asking at once, every `every`; a request counts as missed when not answered in `limit`.
  explicit HealthWatch(TcpTarget relay, std::chrono::milliseconds limit = std::chrono::seconds(1),
                       std::chrono::milliseconds every = std::chrono::milliseconds(100));
  ~HealthWatch();
  HealthWatch(const HealthWatch&) = delete;
  HealthWatch& operator=(const HealthWatch&) = delete;

  // Stops asking; the figures stay.
  void stop();
  int asked() const { return asked_.load(); }
  int missed() const { return missed_.load(); }
  std::chrono::milliseconds slowest() const { return std::chrono::milliseconds(slowest_ms_.load()); }
  // "asked N, missed M, slowest S ms", for failure messages.
  std::string summary() const;

 private:
  void run(TcpTarget relay, std::chrono::milliseconds limit, std::chrono::milliseconds every);

  std::atomic<bool> stopping_{false};
  std::atomic<int> asked_{0};
  std::atomic<int> missed_{0};
  std::atomic<std::int64_t> slowest_ms_{0};
  std::thread thread_;
};

}  // namespace tandor::testing
