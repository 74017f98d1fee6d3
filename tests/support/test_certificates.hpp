#pragma once
// Test support: a throw-away certificate authority and a server certificate it signed, valid for
// "localhost", 127.0.0.1, kBehindProxyHost and kRelayProxyHost, made with the openssl tool into a folder of the test's.

#include <filesystem>
#include <string_view>

namespace tandor::testing {

// A name nothing resolves but the test proxy (connect_proxy.hpp), which takes it to 127.0.0.1: to
// the client, a host off this machine that only the proxy reaches.
inline constexpr std::string_view kBehindProxyHost = "store.behind-proxy.test";

// The name of a relay behind nginx (nginx_relay_proxy.hpp), which only hosts_resolver takes to
// 127.0.0.1: to the client, a relay off this machine.
inline constexpr std::string_view kRelayProxyHost = "relay.tls-proxy.test";

struct TestCertificates {
  std::filesystem::path ca;           // PEM, for SSL_CERT_FILE
  std::filesystem::path server_cert;  // PEM
  std::filesystem::path server_key;   // PEM
};

TestCertificates make_test_certificates(const std::filesystem::path& folder);

}  // namespace tandor::testing
