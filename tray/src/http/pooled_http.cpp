#include "tray/src/http/pooled_http.hpp"

#include "tray/src/http/curl_setup.hpp"
#include "tray/src/http/easy_request.hpp"
#include "tray/src/http/http_status.hpp"

namespace tandor::tray {
namespace {

struct Reading {
  CURL* easy;
  const PooledRequest* request;
  PooledReply* reply;
  std::optional<std::size_t> limit;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reading = static_cast<Reading*>(user);
  const std::size_t length = size * count;
  if (!reading->limit) {
    curl_off_t declared = -1;
    curl_easy_getinfo(reading->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    curl_easy_getinfo(reading->easy, CURLINFO_RESPONSE_CODE, &reading->reply->status);
    reading->limit = reading->request->body_limit ? reading->request->body_limit(reading->reply->status, declared)
                                                  : std::size_t(-1);
  }
  std::string& body = reading->reply->body;
  const std::size_t room = *reading->limit - std::min(*reading->limit, body.size());
  if (length > room) {
    body.append(data, room);
    reading->reply->cut = true;
    return 0;  // ends the transfer
  }
  body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_acquire) ? 1 : 0;
}

}  // namespace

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

Result<PooledReply> PooledHttp::send(const PooledRequest& request) const {
  EasyRequest handle;
  if (!handle.easy) return fail("could not create an HTTP request");
  PooledReply reply;
  Reading reading{handle.easy, &request, &reply, std::nullopt};
  char error_buffer[CURL_ERROR_SIZE] = {};
  apply_curl_rules(handle.easy, CurlRules{.total_timeout = std::chrono::seconds(request.total_seconds)});
  curl_easy_setopt(handle.easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(handle.easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle.easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle.easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle.easy, CURLOPT_WRITEDATA, &reading);
  for (const std::string& header : request.headers) handle.headers = curl_slist_append(handle.headers, header.c_str());
  if (request.body) {
    // An empty Expect keeps libcurl from waiting for "100 Continue".
    handle.headers = curl_slist_append(handle.headers, "Expect:");
    curl_easy_setopt(handle.easy, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(handle.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(handle.easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(handle.easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle.easy, CURLOPT_HTTPHEADER, handle.headers);
  if (request.cancel) {
    curl_easy_setopt(handle.easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle.easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle.easy, CURLOPT_XFERINFODATA, request.cancel);
  }

  const CURLcode code = curl_easy_perform(handle.easy);
  long connects = 0;
  curl_easy_getinfo(handle.easy, CURLINFO_NUM_CONNECTS, &connects);
  {
    std::lock_guard lock(count_mutex_);
    connections_ += static_cast<std::uint64_t>(connects > 0 ? connects : 0);
  }
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && reply.cut)) {
    return fail(describe_curl_error(code, error_buffer));
  }
  curl_easy_getinfo(handle.easy, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace tandor::tray
