#pragma once
// The libcurl options every request of the client gets, whichever of its HTTP layers makes the
// handle: blocking requests, the pooled friends and avatar requests, presence.
//
// Behind an HTTPS proxy (https_proxy, which libcurl honours) a request first gets the proxy's
// answer to CONNECT: a status line of its own and a blank line, seen while the response code is
// still 0. Handed to our callbacks, that head passes for the response's, and a proxy's error page
// for its body. libcurl keeps it to itself when asked.

#include <curl/curl.h>

namespace tandor::tray {

// The proxy's CONNECT answer never reaches a header or body callback; trust is the system store,
// or the file SSL_CERT_FILE names (tests point it at their own CA).
void apply_shared_curl_options(CURL* handle);

}  // namespace tandor::tray
