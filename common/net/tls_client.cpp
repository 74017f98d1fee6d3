/*
 * Builds one OpenSSL client context on first use and ties each connection to the host its
 * certificate must match. What connections share sits in the context: protocol range, suites,
 * groups, trust store and the demand for a verified peer. The expected host is set on the single
 * SSL object instead. That must happen before the handshake, because SNI travels in the
 * ClientHello and the host check is part of certificate verification.
 */
#include "common/net/tls_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace tandor::net {
namespace {

// OpenSSL configures TLS 1.3 suites and older cipher suites through two separate calls, hence two
// lists.
constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";

boost::asio::ssl::context make_context() {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(ctx, kTls13Suites);
  SSL_CTX_set_cipher_list(ctx, kTls12Suites);
  SSL_CTX_set1_groups_list(ctx, kGroups);
  SSL_CTX_set_default_verify_paths(ctx);
  // OpenSSL's own default for a client is SSL_VERIFY_NONE, which lets a handshake finish although
  // the certificate failed verification.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return context;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

boost::asio::ssl::context& tls_client_context() {
  static boost::asio::ssl::context context = make_context();
  return context;
}

Status set_server_name(SSL* ssl, const std::string& host) {
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return fail("Invalid IP address");
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return fail("Invalid DNS name");
  // A wildcard must fill a whole label: "*.example.com" can match, "w*.example.com" cannot.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, host.c_str()) != 1) return fail("Invalid DNS name");
  return {};
}

}  // namespace tandor::net
