#pragma once
// Test support for the client's HTTP requests: a loopback server that records each request (head
// and body) and answers every one with the same bytes.

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/tcp_test_server.hpp"

namespace tandor::testing {

class ScriptedServer {
 public:
  explicit ScriptedServer(std::string answer)
      : answer_(std::move(answer)), server_([this](int fd) {
          std::string request = read_http_head(fd);
          if (const auto length = request.find("Content-Length: "); length != std::string::npos) {
            request += read_exactly(fd, std::stoul(request.substr(length + 16)));
          }
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          write_all(fd, answer_);
        }) {}

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.port()) + path; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::string answer_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  TcpTestServer server_;
};

}  // namespace tandor::testing
