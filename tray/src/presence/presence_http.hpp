#pragma once
// The presence runtime: one libcurl multi handle driven by its own thread, built on the first
// poll and kept for the process so that the relay connection (and its TLS session) is reused
// from poll to poll. A transfer in flight ends at once when its stop signal fires.

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "tray/src/background/wake_signal.hpp"

namespace tandor::tray::presence {

inline constexpr const char* kPresenceThreadName = "tandor-presence-http";

class PresenceHttp {
 public:
  // Starts the runtime's thread (named "tandor-presence-http", shortened as every thread name).
  static Result<std::unique_ptr<PresenceHttp>> build();
  ~PresenceHttp();
  PresenceHttp(const PresenceHttp&) = delete;
  PresenceHttp& operator=(const PresenceHttp&) = delete;

  // Runs `easy` on the runtime's thread and waits for it; nothing when `stop` fired first, in
  // which case the transfer has been abandoned and `easy` is free again.
  std::optional<CURLcode> perform(CURL* easy, const WakeReceiver& stop);

  // New connections made so far, over all transfers.
  std::uint64_t connections_made() const { return connections_.load(); }

 private:
  struct Job {
    CURL* easy = nullptr;
    bool added = false;
    bool abandon = false;
    bool claimed = false;  // the runtime thread is taking it out of the multi handle
    bool done = false;
    CURLcode code = CURLE_OK;
  };

  PresenceHttp() = default;
  void run();
  void admit_and_abandon();
  void collect_finished();
  static void finish(Job& job, CURLcode code);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job*> jobs_;
  bool quit_ = false;
  std::atomic<std::uint64_t> connections_{0};
  std::thread thread_;
};

// The process's one runtime, empty until the first poll builds it. The lock is held by one poll
// for its whole request, so two polls never share the runtime at once.
struct PresenceHttpSlot {
  std::mutex mutex;
  std::unique_ptr<PresenceHttp> http;
};

}  // namespace tandor::tray::presence
