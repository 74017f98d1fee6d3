/*
 * Runs one request to its end on the calling thread; a failed open returns its error without
 * performing anything.
 */
#include "tray/src/http/blocking_http.hpp"

#include "tray/src/http/easy_request.hpp"

namespace tandor::tray {

HttpOutcome perform_http(const HttpRequest& request) {
  auto easy = EasyRequest::open(request);
  if (!easy) return std::unexpected(easy.error());
  return (*easy)->finish(curl_easy_perform((*easy)->handle()));
}

}  // namespace tandor::tray
