/*
 * Sets the options shared by the client's curl handles: hidden CONNECT headers and an optional CA
 * file.
 */
#include "tray/src/supervisor/http/shared_curl_options.hpp"

#include <cstdlib>

namespace tandor::tray {

void apply_shared_curl_options(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty value counts as unset.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  }
}

}  // namespace tandor::tray
