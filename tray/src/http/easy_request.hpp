#pragma once
// One request's libcurl easy handle, the only place a handle is made and set up: the request is
// checked first (its URL, and where its token may go), then the handle gets the rules every
// request gets (curl_setup.hpp) and this request's own options and callbacks, and once libcurl
// is done its answer is read back. The transfer kinds differ only in how they drive the handle.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tray/src/http/http_request.hpp"
#include "tray/src/http/http_response.hpp"

namespace tandor::tray {

class EasyRequest {
 public:
  // Fails before any connection when the request may not be sent. With `share`, the handle
  // joins that connection cache. `request` must outlive the handle.
  static std::expected<std::unique_ptr<EasyRequest>, HttpError> open(const HttpRequest& request,
                                                                     CURLSH* share = nullptr);
  ~EasyRequest();
  EasyRequest(const EasyRequest&) = delete;
  EasyRequest& operator=(const EasyRequest&) = delete;

  CURL* handle() const { return easy_; }

  // The answer of a transfer that libcurl ended with `code`.
  HttpOutcome finish(CURLcode code);

  // Connections the transfer opened; 0 when it reused one.
  std::uint64_t new_connections() const;

 private:
  explicit EasyRequest(const HttpRequest& request);
  void set_callbacks();
  void set_method_and_headers(CURLSH* share);
  bool deliver_head();

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
  static int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);

  const HttpRequest& request_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};
  bool head_seen_ = false;
  bool head_refused_ = false;
  std::string body_{};
  std::size_t received_ = 0;
  bool too_large_ = false;
  bool sink_stopped_ = false;
  bool stalled_ = false;
  curl_off_t moved_ = 0;
  std::chrono::steady_clock::time_point last_moved_ = std::chrono::steady_clock::now();
};

}  // namespace tandor::tray
