#pragma once
// Test support: the relay's two sign-in routes, scripted. /auth/start answers as told; each
// /auth/poll takes the next scripted answer (the last one repeats).

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/tcp_test_server.hpp"

namespace tandor::testing {

class FakeSignInRelay {
 public:
  enum class Start { Ok, Unavailable, Silent };

  // A scripted poll answer: a complete HTTP response, or kDropConnection.
  static inline const std::string kDropConnection = "<drop>";
  static std::string json_answer(std::string_view body, int status = 200);

  FakeSignInRelay(Start start, std::vector<std::string> poll_answers);

  std::string server_url() const { return "ws://127.0.0.1:" + std::to_string(server_.port()) + "/ws"; }
  std::string authorize_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/authorize?state=s1"; }
  std::vector<std::string> targets() const;

 private:
  void serve(int fd);

  Start start_;
  std::vector<std::string> poll_answers_;
  mutable std::mutex mutex_;
  std::size_t next_poll_ = 0;
  std::vector<std::string> targets_;
  TcpTestServer server_;
};

}  // namespace tandor::testing
