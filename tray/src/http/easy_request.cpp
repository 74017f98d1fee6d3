/*
 * Turns an HttpRequest into a configured libcurl easy handle, and the ended transfer back into a
 * response or a typed failure. open() checks the request, applies the shared rules and then this
 * request's own callbacks and headers; the caller drives the handle and passes libcurl's code to
 * finish(). During the transfer the static callbacks find their object through the user pointer
 * and note in flags why they stopped it, since libcurl reports only a general write or abort code.
 * finish() looks at those flags before the code, so the caller learns the precise reason.
 */
#include "tray/src/http/easy_request.hpp"

#include <fmt/format.h>

#include "tray/src/http/curl_setup.hpp"
#include "tray/src/http/http_status.hpp"
#include "tray/src/http/token_rule.hpp"

namespace tandor::tray {
namespace {

std::unexpected<HttpError> http_failure(HttpFailure kind, std::string message) {
  return std::unexpected(HttpError{kind, Error(std::move(message))});
}

// Why `request` may not be sent at all; nothing when it may.
std::optional<std::unexpected<HttpError>> refusal(const HttpRequest& request) {
  // The URL is checked even without a token, and before it, so an unparsable address is reported
  // as bad_url and not as a token failure.
  if (!url_host(request.url)) return http_failure(HttpFailure::bad_url, "invalid URL");
  if (!request.bearer_token) return std::nullopt;
  if (auto refused = refuse_secret_for(request.url)) return http_failure(HttpFailure::insecure_token, *refused);
  // A line break inside the token would end the Authorization line early and make the rest a
  // header of its own.
  if (!fits_in_header(*request.bearer_token)) {
    return http_failure(HttpFailure::bad_token, "builder error: the session token cannot stand in a header");
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::unique_ptr<EasyRequest>, HttpError> EasyRequest::open(const HttpRequest& request, CURLSH* share) {
  init_curl_once();
  if (auto refused = refusal(request)) return *refused;
  // The constructor is private, so make_unique cannot reach it. Ownership starts here, so the
  // early return below frees the object too.
  std::unique_ptr<EasyRequest> easy(new EasyRequest(request));
  if (!easy->easy_) return http_failure(HttpFailure::transport, "could not create an HTTP request");
  apply_curl_rules(easy->easy_, CurlRules{.connect_timeout = request.connect_timeout,
                                          .total_timeout = request.total_timeout,
                                          .follow_redirects = request.follow_redirects,
                                          .carries_secret = request.bearer_token.has_value(),
                                          .direct = goes_direct(request.url)});
  easy->set_callbacks();
  easy->set_method_and_headers(share);
  return easy;
}

EasyRequest::EasyRequest(const HttpRequest& request) : request_(request), easy_(curl_easy_init()) {}

// The list goes after the handle because libcurl keeps a pointer to it and does not copy it.
// Freeing a null list does nothing.
EasyRequest::~EasyRequest() {
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
}

void EasyRequest::set_callbacks() {
  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  // The handle keeps raw pointers to this buffer and to `this`, so the object must stay at one
  // address until cleanup. The deleted copies and the unique_ptr from open() see to that.
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text_);
  // libcurl's own low-speed check averages over a window and lags behind the progress check.
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request_.stall_timeout.count()));
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &EasyRequest::on_write);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &EasyRequest::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  // Progress reports are off by default in libcurl; without this line on_progress would never run,
  // and neither the cancel flag nor the stall check would work.
  curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &EasyRequest::on_progress);
  curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
}

void EasyRequest::set_method_and_headers(CURLSH* share) {
  if (share) curl_easy_setopt(easy_, CURLOPT_SHARE, share);
  for (const auto& [name, value] : request_.headers) {
    // curl_slist_append copies the text, so the temporary string may die at the end of the
    // statement.
    headers_ = curl_slist_append(headers_, fmt::format("{}: {}", name, value).c_str());
  }
  if (request_.method == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    // An empty Expect keeps libcurl from waiting for "100 Continue".
    headers_ = curl_slist_append(headers_, "Expect:");
    // This replaces only the method word; POSTFIELDS is what makes libcurl send a body, so PUT or
    // DELETE take the same path as POST.
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    // libcurl does not copy the body, which is one reason the request must outlive the handle. The
    // explicit size lets the body hold zero bytes, or be empty.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
  }
  if (headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  if (request_.bearer_token) {
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
    curl_easy_setopt(easy_, CURLOPT_XOAUTH2_BEARER, request_.bearer_token->c_str());
  }
}

// Tells the caller the status, announced length and content type once; false when it wants no more.
bool EasyRequest::deliver_head() {
  // Later calls repeat the first verdict, so on_header, on_write and finish() can each call this
  // and on_head still runs at most once.
  if (head_seen_) return !head_refused_;
  head_seen_ = true;
  if (!request_.on_head) return true;
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  // libcurl gives -1 when no length was announced. That becomes an empty optional, distinct from
  // an announced length of 0.
  curl_off_t length = -1;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> announced;
  if (length >= 0) announced = static_cast<std::uint64_t>(length);
  char* content_type = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &content_type);
  head_refused_ = !request_.on_head(status, announced, content_type != nullptr ? content_type : "");
  return !head_refused_;
}

// Returning a count other than `bytes` makes libcurl end the transfer with a write error, so each
// refusal returns 0.
std::size_t EasyRequest::on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& self = *static_cast<EasyRequest*>(user);
  const std::size_t bytes = size * count;
  if (!self.deliver_head()) return 0;
  // The chunk that would cross the limit is dropped whole. With a limit of 100 and 60 received, 40
  // more bytes pass, but 41 set too_large_.
  if (self.received_ + bytes > self.request_.max_response_bytes) {
    self.too_large_ = true;
    return 0;
  }
  self.received_ += bytes;
  if (!self.request_.on_body) {
    self.body_.append(data, bytes);
  } else if (!self.request_.on_body(std::string_view(data, bytes))) {
    self.sink_stopped_ = true;
    return 0;
  }
  return bytes;
}

// The blank line that ends a head: the status and length are known before any body arrives.
std::size_t EasyRequest::on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& self = *static_cast<EasyRequest*>(user);
  const std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(self.easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return size * count;  // an interim head; the real one follows
  return self.deliver_head() ? size * count : 0;
}

// Called at least once a second: the cancel flag, and a read or write that has moved no byte
// for the stall time-out.
int EasyRequest::on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK for a cancel and a stall
  // alike; stalled_ is what lets finish() tell them apart.
  auto& self = *static_cast<EasyRequest*>(user);
  const auto* cancel = self.request_.cancel;
  if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return 1;
  const auto now = std::chrono::steady_clock::now();
  // Both directions are summed, so a long upload counts as movement. The clock starts when the
  // object is made, so a wait before the first byte counts towards the stall as well.
  if (downloaded + uploaded != self.moved_) {
    self.moved_ = downloaded + uploaded;
    self.last_moved_ = now;
  } else if (now - self.last_moved_ >= self.request_.stall_timeout) {
    self.stalled_ = true;
    return 1;
  }
  return 0;
}

HttpOutcome EasyRequest::finish(CURLcode code) {
  // A body of no bytes still has a head to tell.
  if (code == CURLE_OK && !deliver_head()) head_refused_ = true;
  // The flags must come before the code: a refused head or an oversized body would otherwise read
  // as a transport failure, and a stall as a cancel.
  if (head_refused_) return http_failure(HttpFailure::stopped, "request stopped");
  if (too_large_) return http_failure(HttpFailure::too_large, "response too large");
  if (stalled_) return http_failure(HttpFailure::timed_out, "request timed out");
  if (sink_stopped_) return http_failure(HttpFailure::stopped, "request stopped");
  if (code == CURLE_ABORTED_BY_CALLBACK) return http_failure(HttpFailure::cancelled, "request cancelled");
  if (code == CURLE_OPERATION_TIMEDOUT) return http_failure(HttpFailure::timed_out, "request timed out");
  // The error text names the host at most; a URL's query or a token never reaches it.
  if (code != CURLE_OK) return http_failure(HttpFailure::transport, describe_curl_error(code, error_text_));
  HttpResponse response;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response.status);
  char* content_type = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) response.content_type = content_type;
  // The collected body is moved out, so finish() gives the full answer only once per transfer.
  response.body = std::move(body_);
  return response;
}

std::uint64_t EasyRequest::new_connections() const {
  long connects = 0;
  curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects);
  // A negative count would turn into a huge number in the unsigned result, so it is held at 0.
  return static_cast<std::uint64_t>(connects > 0 ? connects : 0);
}

}  // namespace tandor::tray
