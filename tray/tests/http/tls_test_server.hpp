#pragma once
// An HTTPS (or plain HTTP) server on 127.0.0.1 for client tests: each request is handed to the
// test's handler, which writes the raw answer bytes, at its own pace if it likes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::tray::testing {

struct TestRequest {
  std::string method;
  std::string target;
  std::string head;  // the whole head, for header checks
  std::string body;
};

using AnswerWriter = std::function<bool(std::string_view bytes)>;
using TestHandler = std::function<void(const TestRequest& request, const AnswerWriter& write)>;

class TlsTestServer {
 public:
  // With `certificate_folder`, a test CA is made there and the server speaks TLS; the CA's path
  // is ca_file(), for SSL_CERT_FILE. Without, plain HTTP.
  TlsTestServer(TestHandler handler, std::optional<std::filesystem::path> certificate_folder);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  // "{scheme}://{host}:{port}"; a host other than 127.0.0.1 must lead here (kBehindProxyHost does
  // through the test proxy).
  std::string origin(std::string_view host = "127.0.0.1") const;
  const std::filesystem::path& ca_file() const { return ca_file_; }
  int connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::filesystem::path ca_file_;
};

// A complete answer that closes the connection.
std::string test_answer(int status, std::string_view body, std::string_view extra_headers = "");

}  // namespace tandor::tray::testing
