/*
 * Runs `tandor serve` as a child on a loopback port and talks to it over plain HTTP and WebSocket.
 * The RelayProcess constructors try up to five ports and keep a process that said it was
 * listening, along with the port and environment that restart() needs to repeat the start.
 * http_exchange uses a new socket for each request. RelaySocket holds one WebSocket whose
 * io_context runs inside receive(), while its other operations block.
 */
#include "tests/support/relay_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/websocket_test_peer.hpp"

namespace tandor::testing {

// Binding with port 0 lets the kernel choose a free one, and getsockname reads it back. Closing
// the socket releases the port for the program that is to use it.
std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Wraps the fixed environment in a function that ignores the port, so both constructors share one
// retry loop.
RelayProcess::RelayProcess(Environment environment)
    : RelayProcess(EnvironmentFor([environment](std::uint16_t) { return environment; })) {}

RelayProcess::RelayProcess(EnvironmentFor environment_for) {
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const std::uint16_t port = free_loopback_port();
    // The environment is asked for again on each try, since it may contain the port.
    start(port, environment_for(port));
  }
}

RelayProcess::~RelayProcess() = default;

std::string RelayProcess::out() const { return process_ ? process_->out() : std::string(); }
std::string RelayProcess::err() const { return process_ ? process_->err() : std::string(); }

void RelayProcess::kill() {
  if (!process_) return;
  process_->send_signal(SIGKILL);
  // Waiting for the end lets restart() bind the same port again. The process object is kept, so
  // its output can still be read.
  process_->wait_exit(std::chrono::seconds(5));
}

namespace {

std::string relay_addr(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// `serve` on `port`; true in `listening` once it said so.
std::unique_ptr<EngineProcess> spawn_relay(std::uint16_t port, const RelayProcess::Environment& environment,
                                           bool& listening) {
  EngineProcess::Environment changes;
  for (const auto& [name, value] : environment) {
    // EngineProcess takes a missing value where the caller gives an empty one; this is how a
    // variable gets removed.
    changes[name] = value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
  const std::string addr = relay_addr(port);
  auto process = std::make_unique<EngineProcess>(std::vector<std::string>{"serve", "--addr", addr}, changes);
  listening = process->started() &&
              process->wait_for_out("tandor relay listening on " + addr, std::chrono::seconds(10));
  return process;
}

}  // namespace

void RelayProcess::start(std::uint16_t port, const Environment& environment) {
  bool listening = false;
  auto process = spawn_relay(port, environment, listening);
  // A relay that exits found its port taken meanwhile: the caller tries another.
  if (listening) {
    process_ = std::move(process);
    port_ = port;
    environment_ = environment;
  }
}

bool RelayProcess::restart() {
  if (port_ == 0) return false;
  kill();
  bool listening = false;
  // The new process is kept even when it did not listen, so that err() can tell why. The output of
  // the old one goes with it.
  process_ = spawn_relay(port_, environment_, listening);
  return listening;
}

std::string HttpAnswer::header(std::string_view name) const { return testing::header_value(head, name); }

HttpAnswer http_exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  HttpAnswer answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  // The limit holds for each read, not for the whole answer. A request that leaves the connection
  // open therefore ends in a 5 s wait after the last bytes.
  timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  write_all(fd, request);
  std::string all;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    all.append(chunk, static_cast<std::size_t>(n));
    // An upgraded connection stays open: its head is all there is to read.
    if (all.starts_with("HTTP/1.1 101") && all.find("\r\n\r\n") != std::string::npos) break;
  }
  ::close(fd);
  // Text that does not match leaves the status at 0.
  std::sscanf(all.c_str(), "HTTP/1.1 %d", &answer.status);
  const auto split = all.find("\r\n\r\n");
  if (split == std::string::npos) {
    answer.head = all;
    return answer;
  }
  // The head keeps the line end of its last header, and the body starts after the blank line.
  // "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" gives a head ending in "A: b\r\n" and the body "hi".
  answer.head = all.substr(0, split + 2);
  answer.body = all.substr(split + 4);
  return answer;
}

// `io` must be declared before `socket`, which is built on it and has to be destroyed first.
struct RelaySocket::Impl {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket{io};
};

// Connects and upgrades before returning; a failure of either is thrown as a
// boost::system::system_error.
RelaySocket::RelaySocket(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  using boost::asio::ip::tcp;
  impl_->socket.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  impl_->socket.handshake("127.0.0.1", "/ws");
  impl_->socket.text(true);
}

// Defined here because Impl is an incomplete type in the header, where unique_ptr could not delete
// it.
RelaySocket::~RelaySocket() = default;

void RelaySocket::send(const std::string& text) { impl_->socket.write(boost::asio::buffer(text)); }

std::optional<std::string> RelaySocket::receive(int seconds) {
  boost::beast::flat_buffer buffer;
  bool done = false;
  // The handler refers to `buffer` and `done`, which live on this stack frame, so it must have run
  // before the function returns.
  impl_->socket.async_read(buffer, [&](boost::system::error_code error, std::size_t) { done = !error; });
  // A context that ran out of work counts as stopped, and run_for would return at once without
  // this.
  impl_->io.restart();
  impl_->io.run_for(std::chrono::seconds(seconds));
  if (!done) {
    // Silence: drop the connection so the pending read cannot complete later.
    boost::system::error_code ignored;
    impl_->socket.next_layer().close(ignored);
    // Closing the socket completes the pending read with an error. This short run lets its handler
    // finish while the locals still exist; the connection cannot be used afterwards.
    impl_->io.restart();
    impl_->io.run_for(std::chrono::milliseconds(100));
    return std::nullopt;
  }
  return boost::beast::buffers_to_string(buffer.data());
}

}  // namespace tandor::testing
