#pragma once
// Test support: a throw-away certificate authority and a server certificate it signed, valid for
// "localhost" and 127.0.0.1, made with the openssl tool into a folder of the test's.

#include <filesystem>

namespace tandor::testing {

struct TestCertificates {
  std::filesystem::path ca;           // PEM, for SSL_CERT_FILE
  std::filesystem::path server_cert;  // PEM
  std::filesystem::path server_key;   // PEM
};

TestCertificates make_test_certificates(const std::filesystem::path& folder);

}  // namespace tandor::testing
