#include "tray/src/http/blocking_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>

#include "tray/src/http/curl_setup.hpp"
#include "tray/src/http/token_rule.hpp"

namespace tandor::tray {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  bool head_seen = false;
  bool head_refused = false;
  std::string body{};
  std::size_t received = 0;
  bool too_large = false;
  bool sink_stopped = false;
  bool stalled = false;
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
};

// Tells the caller the status and announced length once; false when it wants no more.
bool deliver_head(Transfer& transfer) {
  if (transfer.head_seen) return !transfer.head_refused;
  transfer.head_seen = true;
  if (!transfer.request->on_head) return true;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> announced;
  if (length >= 0) announced = static_cast<std::uint64_t>(length);
  transfer.head_refused = !transfer.request->on_head(status, announced);
  return !transfer.head_refused;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!deliver_head(transfer)) return 0;
  if (transfer.received + bytes > transfer.request->max_response_bytes) {
    transfer.too_large = true;
    return 0;
  }
  transfer.received += bytes;
  if (transfer.request->on_body) {
    if (!transfer.request->on_body(std::string_view(data, bytes))) {
      transfer.sink_stopped = true;
      return 0;
    }
  } else {
    transfer.body.append(data, bytes);
  }
  return bytes;
}

// Called at least once a second: the cancel flag, and a read or write that has moved no byte for
// the stall time-out (libcurl's own low-speed check averages over a window and lags behind it).
// The blank line that ends a head: the status and length are known before any body arrives.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return size * count;  // an interim head; the real one follows
  return deliver_head(transfer) ? size * count : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto* cancel = transfer.request->cancel;
  if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (downloaded + uploaded != transfer.moved) {
    transfer.moved = downloaded + uploaded;
    transfer.last_moved = now;
  } else if (now - transfer.last_moved >= transfer.request->stall_timeout) {
    transfer.stalled = true;
    return 1;
  }
  return 0;
}

std::unexpected<HttpError> http_failure(HttpFailure kind, std::string message) {
  return std::unexpected(HttpError{kind, Error(std::move(message))});
}

void set_transfer_options(CURL* handle, Transfer& transfer, char* error_text) {
  const HttpRequest& request = *transfer.request;
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  apply_curl_rules(handle, CurlRules{.connect_timeout = request.connect_timeout,
                                     .total_timeout = request.total_timeout,
                                     .follow_redirects = request.follow_redirects,
                                     .carries_secret = request.bearer_token.has_value()});
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
}

}  // namespace

std::expected<HttpResponse, HttpError> perform_http(const HttpRequest& request) {
  init_curl_once();
  if (!url_host(request.url)) return http_failure(HttpFailure::bad_url, "invalid URL");
  if (request.bearer_token && !may_carry_token(request.url)) {
    return http_failure(HttpFailure::insecure_token, "refusing to send the session token without TLS");
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return http_failure(HttpFailure::transport, "could not create an HTTP request");
  CURL* handle = curl.get();
  Transfer transfer{.request = &request, .handle = handle};
  char error_text[CURL_ERROR_SIZE] = {};

  set_transfer_options(handle, transfer, error_text);

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    raw_headers = curl_slist_append(raw_headers, fmt::format("{}: {}", name, value).c_str());
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (request.bearer_token) {
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
    curl_easy_setopt(handle, CURLOPT_XOAUTH2_BEARER, request.bearer_token->c_str());
  }

  const CURLcode code = curl_easy_perform(handle);
  // A body of no bytes still has a head to tell.
  if (code == CURLE_OK && !deliver_head(transfer)) transfer.head_refused = true;
  if (transfer.head_refused) return http_failure(HttpFailure::stopped, "request stopped");
  if (transfer.too_large) return http_failure(HttpFailure::too_large, "response too large");
  if (transfer.stalled) return http_failure(HttpFailure::timed_out, "request timed out");
  if (transfer.sink_stopped) return http_failure(HttpFailure::stopped, "request stopped");
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    return http_failure(HttpFailure::cancelled, "request cancelled");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return http_failure(HttpFailure::timed_out, "request timed out");
  if (code != CURLE_OK) {
    // The error text names the host at most; a URL's query or a token never reaches it.
    std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return http_failure(HttpFailure::transport, reason);
  }
  HttpResponse response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  char* content_type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) response.content_type = content_type;
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace tandor::tray
