#pragma once
// What a transfer gives back for an HttpRequest: the answer, or why there is none.

#include <expected>
#include <string>

#include "common/error.hpp"

namespace tandor::tray {

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when streamed
  std::string content_type;
};

enum class HttpFailure { transport, timed_out, cancelled, stopped, too_large, insecure_token, bad_token, bad_url };

struct HttpError {
  HttpFailure kind;
  Error error;
};

using HttpOutcome = std::expected<HttpResponse, HttpError>;

}  // namespace tandor::tray
