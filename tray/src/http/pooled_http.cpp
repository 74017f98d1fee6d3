/*
 * Runs blocking requests on the calling thread, each with a fresh easy handle attached to one
 * libcurl share object. The share holds the connections, DNS results and TLS sessions, and calls
 * back into lock() and unlock() around each use of them.
 */
#include "tray/src/http/pooled_http.hpp"

#include "tray/src/http/curl_setup.hpp"
#include "tray/src/http/easy_request.hpp"

namespace tandor::tray {

// Each kind of shared data has its own mutex, so a DNS lookup does not hold up the connection
// cache. The access kind is ignored: readers lock exclusively too.
void PooledHttp::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<PooledHttp*>(user)->locks_[data].lock();
}

void PooledHttp::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<PooledHttp*>(user)->locks_[data].unlock();
}

Result<std::shared_ptr<PooledHttp>> PooledHttp::build() {
  init_curl_once();
  std::shared_ptr<PooledHttp> http(new PooledHttp());
  http->share_ = curl_share_init();
  if (!http->share_) return fail("could not create the HTTP client");
  curl_share_setopt(http->share_, CURLSHOPT_LOCKFUNC, &PooledHttp::lock);
  curl_share_setopt(http->share_, CURLSHOPT_UNLOCKFUNC, &PooledHttp::unlock);
  curl_share_setopt(http->share_, CURLSHOPT_USERDATA, http.get());
  curl_share_setopt(http->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(http->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(http->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return http;
}

PooledHttp::~PooledHttp() {
  if (share_) curl_share_cleanup(share_);
}

std::uint64_t PooledHttp::connections_made() const {
  std::lock_guard lock(count_mutex_);
  return connections_;
}

HttpOutcome PooledHttp::send(const HttpRequest& request) const {
  auto easy = EasyRequest::open(request, share_);
  if (!easy) return std::unexpected(easy.error());
  const CURLcode code = curl_easy_perform((*easy)->handle());
  {
    std::lock_guard lock(count_mutex_);
    // Counted before finish() looks at the code, so connections opened by a failed transfer are
    // included.
    connections_ += (*easy)->new_connections();
  }
  return (*easy)->finish(code);
}

}  // namespace tandor::tray
