/*
 * Answers one request per connection, picked by its target, after noting that target for tests to
 * read back. The answer is chosen under the mutex that targets() also takes, but sent or withheld
 * once it is released, so a stalled connection never holds the lock.
 */
#include "tests/support/fake_sign_in_relay.hpp"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace tandor::testing {

std::string FakeSignInRelay::json_answer(std::string_view body, int status) {
  return http_response(status, status == 200 ? "OK" : "Service Unavailable", body);
}

FakeSignInRelay::FakeSignInRelay(Start start, std::vector<std::string> poll_answers)
    : start_(start), poll_answers_(std::move(poll_answers)), server_([this](int fd) { serve(fd); }) {}

std::vector<std::string> FakeSignInRelay::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void FakeSignInRelay::serve(int fd) {
  std::string head = read_http_head(fd);
  if (head.empty()) return;
  std::string target = request_target(head);
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
    if (target == "/auth/start") {
      if (start_ == Start::Silent) answer = "";
      else if (start_ == Start::Unavailable)
        answer = http_response(503, "Service Unavailable", "Discord login is not configured on this relay", "text/plain; charset=utf-8");
      else
        answer = json_answer(R"({"url":")" + authorize_url() + R"(","state":"s 1&x"})");
    } else if (target.starts_with("/auth/poll")) {
      // With two scripted answers, polls one to three take indexes 0, 1 and 1; an empty script
      // drops every poll.
      answer = poll_answers_.empty() ? kDropConnection : poll_answers_[std::min(next_poll_, poll_answers_.size() - 1)];
      ++next_poll_;
    } else {
      answer = http_response(404, "Not Found", "", "text/plain");
    }
  }
  // An empty answer means a stall, whether it comes from Start::Silent or from an empty scripted
  // poll answer.
  if (answer.empty()) {
    // Accept and never answer: wait until the client gives up or the server stops.
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
    return;
  }
  if (answer == kDropConnection) return;
  write_all(fd, answer);
}

}  // namespace tandor::testing
