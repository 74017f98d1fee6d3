#pragma once
// An easy handle and its header list, released together.

#include <curl/curl.h>

namespace tandor::tray {

struct EasyRequest {
  EasyRequest() = default;
  EasyRequest(const EasyRequest&) = delete;
  EasyRequest& operator=(const EasyRequest&) = delete;
  ~EasyRequest() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
};

}  // namespace tandor::tray
