/*
 * Runs the test server on top of TcpTestServer. The constructor prepares the handler and, given a
 * folder, a TLS context with fresh certificates, and only then starts listening. For each
 * connection the callback does the handshake if there is a context, reads a single request and
 * passes it to the handler with a writer for that connection. The callback reaches the handler and
 * context through a plain pointer to State, so both must be ready before the server starts and
 * outlast it.
 */
#include "tray/tests/http/tls_test_server.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <stdexcept>
#include <unistd.h>

#include "common/sigpipe.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/test_certificates.hpp"

namespace tandor::tray::testing {

struct TlsTestServer::State {
  TestHandler handler;
  SSL_CTX* context = nullptr;
  std::unique_ptr<tandor::testing::TcpTestServer> server;
  // The server goes first because its callback uses the context and the handler. This also frees
  // the context when the constructor throws over a certificate.
  ~State() {
    server.reset();
    if (context != nullptr) SSL_CTX_free(context);
  }
};

namespace {

class Connection {
 public:
  // A null context means plain HTTP. After a failed handshake ssl_ is null again, so the
  // destructor sends no shutdown, and callers must check failed() before reading.
  Connection(int fd, SSL_CTX* context) : fd_(fd) {
    if (context == nullptr) return;
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd);
    if (SSL_accept(ssl_) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
      failed_ = true;
    }
  }
  // Ends only the TLS session; the descriptor is not closed here.
  ~Connection() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  bool failed() const { return failed_; }
  bool read_byte(char& c) {
    if (ssl_ != nullptr) return SSL_read(ssl_, &c, 1) == 1;
    return ::read(fd_, &c, 1) == 1;
  }
  // Repeats after partial writes. False means the client has gone or the connection broke, while
  // an empty text succeeds without a write.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      int wrote = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                  : static_cast<int>(::write(fd_, bytes.data(), bytes.size()));
      if (wrote <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

// Reads byte by byte up to the blank line, then as many body bytes as Content-Length names. A
// connection that ends within the head gives nullopt; one that ends within the body gives the
// shorter body.
std::optional<TestRequest> read_request(Connection& connection) {
  TestRequest request;
  char c;
  while (!request.head.ends_with("\r\n\r\n")) {
    if (!connection.read_byte(c)) return std::nullopt;
    request.head += c;
  }
  auto first_space = request.head.find(' ');
  auto second_space = request.head.find(' ', first_space + 1);
  request.method = request.head.substr(0, first_space);
  // For "GET /moved HTTP/1.1" the spaces are at 3 and 10, so this takes 6 characters from 4.
  request.target = request.head.substr(first_space + 1, second_space - first_space - 1);
  std::size_t length = 0;
  std::string lower = request.head;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    // 17 is the length of the search text with its line break. stoul skips the space before the
    // number and stops at the line end.
    length = std::stoul(lower.substr(at + 17));
  }
  while (request.body.size() < length && connection.read_byte(c)) request.body += c;
  return request;
}

}  // namespace

TlsTestServer::TlsTestServer(TestHandler handler, std::optional<std::filesystem::path> certificate_folder)
    : state_(std::make_unique<State>()) {
  // A client that gives up closes its end while the answer is still being written.
  ignore_sigpipe();
  state_->handler = std::move(handler);
  if (certificate_folder) {
    auto certificates = tandor::testing::make_test_certificates(*certificate_folder);
    ca_file_ = certificates.ca;
    state_->context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(state_->context, certificates.server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(state_->context, certificates.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server certificate not usable");
    }
  }
  State* state = state_.get();
  state_->server = std::make_unique<tandor::testing::TcpTestServer>([state](int fd) {
    Connection connection(fd, state->context);
    if (connection.failed()) return;
    auto request = read_request(connection);
    if (!request) return;
    // The writer refers to the local connection, so a handler must not keep it after returning.
    state->handler(*request, [&connection](std::string_view bytes) { return connection.write(bytes); });
  });
}

TlsTestServer::~TlsTestServer() = default;

std::string TlsTestServer::origin(std::string_view host) const {
  return fmt::format("{}://{}:{}", state_->context != nullptr ? "https" : "http", host, state_->server->port());
}

int TlsTestServer::connections() const { return state_->server->connections(); }

// Each extra header must bring its own line end, as the blank line follows directly. A body of
// "hello" gives Content-Length: 5.
std::string test_answer(int status, std::string_view body, std::string_view extra_headers) {
  return fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status, body.size(),
                     extra_headers, body);
}

}  // namespace tandor::tray::testing
