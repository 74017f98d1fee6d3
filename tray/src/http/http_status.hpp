#pragma once
// The words of an HTTP status and of a failed transfer, as the client shows them.

#include <curl/curl.h>

#include <string>

namespace tandor::tray {

// "409 Conflict"; "<unknown status code>" in place of the phrase for a code without one.
std::string status_text(long status);

// libcurl's own one-line description of a failed transfer, from its error buffer when filled.
std::string describe_curl_error(CURLcode code, const char* error_buffer);

}  // namespace tandor::tray
