#pragma once
// Stoppable transfers: one libcurl multi handle driven by its own thread, kept by its owner so
// that a connection (and its TLS session) is reused from request to request. A transfer in
// flight ends at once when its stop signal fires. Each request's handle is set up by
// easy_request.hpp, as for every other transfer.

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
#include "tray/src/http/http_request.hpp"
#include "tray/src/http/http_response.hpp"

namespace tandor::tray {

class StoppableHttp {
 public:
  // Starts the runtime's thread, named `thread_name` (shortened as every thread name).
  static Result<std::unique_ptr<StoppableHttp>> build(const char* thread_name);
  ~StoppableHttp();
  StoppableHttp(const StoppableHttp&) = delete;
  StoppableHttp& operator=(const StoppableHttp&) = delete;

  // Runs `request` on the runtime's thread and waits for its answer; nothing when `stop` fired
  // first, in which case the transfer has been abandoned.
  std::optional<HttpOutcome> perform(const HttpRequest& request, const WakeReceiver& stop);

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

  StoppableHttp() = default;
  void run(const char* thread_name);
  std::optional<CURLcode> run_job(CURL* easy, const WakeReceiver& stop);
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

// An owner's one runtime, empty until the first request builds it. The lock is held by one
// request for its whole transfer, so two requests never share the runtime at once.
struct StoppableHttpSlot {
  std::mutex mutex;
  std::unique_ptr<StoppableHttp> http;
};

}  // namespace tandor::tray
