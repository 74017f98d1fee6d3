// wss: the client trusts the system store (SSL_CERT_FILE here), checks the name, and is refused
// by a server whose authority it does not know.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/test_certificates.hpp"
#include "tests/support/websocket_test_peer.hpp"

namespace tandor::testing {
namespace {

// Takes one byte at a time so that nothing after the blank line is consumed. If the peer closes or
// fails first, it returns what has arrived so far.
std::string ssl_read_head(SSL* ssl) {
  std::string head;
  char c;
  while (SSL_read(ssl, &c, 1) == 1) {
    head += c;
    if (head.ends_with("\r\n\r\n")) break;
  }
  return head;
}

TEST(SignalTls, WssConnectsOnlyWithTheTrustedAuthority) {
  TempFolder folder;
  auto certs = make_test_certificates(folder.path());
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_file(context, certs.server_cert.c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(context, certs.server_key.c_str(), SSL_FILETYPE_PEM), 1);
  std::string seen_name;
  // Runs for each connection. When the client rejects the certificate, SSL_accept does not return
  // 1 and the handler goes straight to the cleanup.
  TcpTestServer server([&](int fd) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      // The name comes from the client's SNI extension; the pointer is null when none was sent,
      // and seen_name then keeps its value.
      if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) seen_name = name;
      std::string head = ssl_read_head(ssl);
      std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + websocket_accept(header_value(head, "Sec-WebSocket-Key")) + "\r\n\r\n";
      SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
      char buffer[256];
      // Holds the connection open and discards what the probe sends, until the probe closes it.
      while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
      }
    }
    // SSL_set_fd does not hand over ownership, so the descriptor stays open after this call.
    SSL_free(ssl);
  });
  std::string url = "wss://localhost:" + std::to_string(server.port()) + "/ws";
  auto probe = built_program("connect_probe");

  // The probe is a separate process, so the certificate variables affect its OpenSSL and not that
  // of this test.
  auto trusted = run_process({probe, url}, {.env = {{"SSL_CERT_FILE", certs.ca.string()}}});
  EXPECT_EQ(trusted.exit_code, 0) << trusted.out << trusted.err;
  EXPECT_EQ(seen_name, "localhost");

  // Both variables are set because OpenSSL looks in a default directory as well as a default file;
  // replacing the file alone would leave the system's authorities in force.
  auto untrusted = run_process({probe, url}, {.env = {{"SSL_CERT_FILE", (folder.path() / "none.pem").string()},
                                                      {"SSL_CERT_DIR", folder.path().string()}}});
  EXPECT_EQ(untrusted.exit_code, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the TLS error text after it may vary.
  EXPECT_EQ(untrusted.out.rfind("could not reach signalling server at " + url + ": IO error: ", 0), 0u) << untrusted.out;
  SSL_CTX_free(context);
}

}  // namespace
}  // namespace tandor::testing
