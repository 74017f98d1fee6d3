/*
 * Accepts connections on one thread and runs the handler for each on another, with free functions
 * that read and write HTTP pieces on the raw socket. The acceptor records a descriptor in
 * open_fds_ before its handler thread starts, and that thread removes and closes it under the same
 * mutex. The destructor relies on this to wake blocked handlers before it joins them.
 */
#include "tests/support/tcp_test_server.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tandor::testing {

TcpTestServer::TcpTestServer(Handler handler, const std::string& address) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bad test server address");
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0) {
    throw std::runtime_error("test server cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The port was left at 0, so the kernel chose a free one, which is known only after bind.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpTestServer::~TcpTestServer() {
  // Set before the shutdown, so that the accept it wakes finds the flag and returns.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, no thread can be added to threads_ while it is walked below.
  acceptor_.join();
  ::close(listener_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);  // wakes handlers blocked in reads
  }
  // Joined without the mutex, which each handler thread needs in order to finish.
  for (auto& t : threads_) t.join();
}

void TcpTestServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR) continue;
      return;
    }
    ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] {
      handler_(fd);
      std::lock_guard inner(mutex_);
      // Removal and close share one lock, so the destructor cannot shut down a number that was
      // already reused.
      std::erase(open_fds_, fd);
      ::close(fd);
    });
  }
}

std::string read_http_head(int fd) {
  std::string head;
  char c;
  while (head.size() < 65536) {
    // One byte at a time, so nothing after the blank line is consumed and a body stays readable
    // for read_exactly.
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return {};
    head += c;
    if (head.ends_with("\r\n\r\n")) return head;
  }
  return {};
}

std::string read_exactly(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test program.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string http_response(int status, std::string_view reason, std::string_view body, std::string_view content_type) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

std::string request_target(std::string_view head) {
  auto first_space = head.find(' ');
  if (first_space == std::string_view::npos) return {};
  auto second_space = head.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return {};
  return std::string(head.substr(first_space + 1, second_space - first_space - 1));
}

}  // namespace tandor::testing
