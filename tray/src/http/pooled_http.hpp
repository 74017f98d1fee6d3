#pragma once
// The blocking HTTP client of the client's short-lived workers (friends, avatars): libcurl easy
// requests sharing one connection cache, so consecutive runs reuse the relay connection. Safe
// to use from several threads at once.

#include <curl/curl.h>

#include <atomic>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tandor::tray {

struct PooledRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  long total_seconds = 30;
  // How many body bytes to keep, asked once the status and the declared length (-1 when none)
  // are known; reading stops there.
  std::function<std::size_t(long status, curl_off_t declared_length)> body_limit;
  // Once set, the transfer ends at libcurl's next progress call, within about a second.
  const std::atomic<bool>* cancel = nullptr;
};

struct PooledReply {
  long status = 0;
  std::string body;
  bool cut = false;  // the body went on past the limit
};

class PooledHttp {
 public:
  static Result<std::shared_ptr<PooledHttp>> build();
  ~PooledHttp();
  PooledHttp(const PooledHttp&) = delete;
  PooledHttp& operator=(const PooledHttp&) = delete;

  // Fails with libcurl's one-line description of a transport failure. No redirects are followed.
  Result<PooledReply> send(const PooledRequest& request) const;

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
