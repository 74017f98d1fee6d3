#pragma once
// The pooled transfer of the client's short-lived workers (friends, avatars): blocking requests
// whose handles share one connection cache, so consecutive runs reuse the relay connection. Safe
// to use from several threads at once.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/error.hpp"
#include "tray/src/http/http_request.hpp"
#include "tray/src/http/http_response.hpp"

namespace tandor::tray {

class PooledHttp {
 public:
  static Result<std::shared_ptr<PooledHttp>> build();
  ~PooledHttp();
  PooledHttp(const PooledHttp&) = delete;
  PooledHttp& operator=(const PooledHttp&) = delete;

  HttpOutcome send(const HttpRequest& request) const;

  // New connections made so far.
  std::uint64_t connections_made() const;

 private:
  PooledHttp() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  mutable std::mutex count_mutex_;
  mutable std::uint64_t connections_ = 0;
};

// The app model's slot of one client, built by the first run that needs it.
struct SharedBlockingClient {
  std::mutex mutex;
  std::shared_ptr<PooledHttp> client;
};

}  // namespace tandor::tray
