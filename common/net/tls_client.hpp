#pragma once
// The one TLS client configuration for every outgoing connection (relay WebSocket, HTTPS):
// TLS 1.3 and 1.2 only, a fixed order of suites and groups, and the system's trust store.

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <string>

#include "common/error.hpp"

namespace tandor::net {

// The process-wide client context, made once (trust comes from the system store, so
// SSL_CERT_FILE points it elsewhere in tests).
boost::asio::ssl::context& tls_client_context();

// Sets SNI (for names, not IP literals) and the name or address the certificate must match.
Status set_server_name(SSL* ssl, const std::string& host);

template <class Stream>
Status prepare_tls_stream(boost::asio::ssl::stream<Stream>& stream, const std::string& host) {
  return set_server_name(stream.native_handle(), host);
}

}  // namespace tandor::net
