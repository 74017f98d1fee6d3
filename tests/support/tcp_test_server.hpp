#pragma once
// Test support: a TCP server on 127.0.0.1 (or another IPv4 address of this namespace) that hands each accepted connection to a handler on
// its own thread, so a test can speak (or refuse to speak) any protocol byte by byte.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tandor::testing {

class TcpTestServer {
 public:
  // Called once per connection with its socket; the server closes the socket afterwards.
  using Handler = std::function<void(int fd)>;

  explicit TcpTestServer(Handler handler, const std::string& address = "127.0.0.1");
  ~TcpTestServer();
  TcpTestServer(const TcpTestServer&) = delete;
  TcpTestServer& operator=(const TcpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Reads up to and including the blank line that ends an HTTP head; empty on EOF or error.
std::string read_http_head(int fd);
// Reads exactly `n` bytes (fewer only on EOF or error).
std::string read_exactly(int fd, std::size_t n);
bool write_all(int fd, std::string_view bytes);

// A complete HTTP/1.1 answer that closes the connection.
std::string http_response(int status, std::string_view reason, std::string_view body,
                          std::string_view content_type = "application/json");

// The request target of an HTTP head ("/auth/poll?state=x"), or empty.
std::string request_target(std::string_view head);

}  // namespace tandor::testing
