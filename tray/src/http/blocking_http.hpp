#pragma once
// The client's blocking HTTP on worker threads: one request on a handle of its own, performed on
// the calling thread.

#include "tray/src/http/http_request.hpp"
#include "tray/src/http/http_response.hpp"
#include "tray/src/http/token_rule.hpp"

namespace tandor::tray {

HttpOutcome perform_http(const HttpRequest& request);

}  // namespace tandor::tray
