#include "tests/support/relay_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace tandor::testing {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> merged_environment(const RelayProcess::Environment& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!changes.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) entries.push_back(name + "=" + value);
  }
  return entries;
}

}  // namespace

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

RelayProcess::RelayProcess(Environment environment)
    : RelayProcess(EnvironmentFor([environment](std::uint16_t) { return environment; })) {}

RelayProcess::RelayProcess(EnvironmentFor environment_for) {
  char folder[] = "/tmp/relay-process-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("could not make a folder for the relay's output");
  folder_ = folder;
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const std::uint16_t port = free_loopback_port();
    start(port, environment_for(port));
  }
}

RelayProcess::~RelayProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string RelayProcess::out() const { return read_text(folder_ + "/out"); }
std::string RelayProcess::err() const { return read_text(folder_ + "/err"); }

void RelayProcess::start(std::uint16_t port, const Environment& environment) {
  std::vector<std::string> entries = merged_environment(environment);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string program = built_program("tandor");
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  std::vector<std::string> args{program, "serve", "--addr", addr};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (folder_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (folder_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (out().find("tandor relay listening on " + addr) != std::string::npos) {
      pid_ = pid;
      port_ = port;
      return;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;  // the port was taken: try another
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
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
  std::sscanf(all.c_str(), "HTTP/1.1 %d", &answer.status);
  const auto split = all.find("\r\n\r\n");
  if (split == std::string::npos) {
    answer.head = all;
    return answer;
  }
  answer.head = all.substr(0, split + 2);
  answer.body = all.substr(split + 4);
  return answer;
}

struct RelaySocket::Impl {
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket{io};
};

RelaySocket::RelaySocket(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  using boost::asio::ip::tcp;
  impl_->socket.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  impl_->socket.handshake("127.0.0.1", "/ws");
  impl_->socket.text(true);
}

RelaySocket::~RelaySocket() = default;

void RelaySocket::send(const std::string& text) { impl_->socket.write(boost::asio::buffer(text)); }

std::optional<std::string> RelaySocket::receive(int seconds) {
  boost::beast::flat_buffer buffer;
  bool done = false;
  impl_->socket.async_read(buffer, [&](boost::system::error_code error, std::size_t) { done = !error; });
  impl_->io.restart();
  impl_->io.run_for(std::chrono::seconds(seconds));
  if (!done) {
    // Silence: drop the connection so the pending read cannot complete later.
    boost::system::error_code ignored;
    impl_->socket.next_layer().close(ignored);
    impl_->io.restart();
    impl_->io.run_for(std::chrono::milliseconds(100));
    return std::nullopt;
  }
  return boost::beast::buffers_to_string(buffer.data());
}

}  // namespace tandor::testing
