#pragma once
// `login`: the relay runs the Discord exchange; the engine asks it to start an attempt, opens
// the browser on the page it names, polls once a second until the relay answers, and stores
// the session.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <variant>

#include "common/error.hpp"
#include "common/session/session_file.hpp"

namespace tandor::engine {

struct StartResponse {
  std::string url{};
  std::string state{};
};

namespace poll_body {
struct Waiting {};
struct Ready {
  std::string session{};
  std::string id{};
  std::string name{};
  std::optional<std::string> avatar_url{};
};
struct Failed {
  std::string message{};
};
struct Unknown {};
}  // namespace poll_body
using PollBody = std::variant<poll_body::Waiting, poll_body::Ready, poll_body::Failed, poll_body::Unknown>;

// The description of the first problem, with its position where the text gives one.
std::expected<StartResponse, std::string> deserialize_start_response(std::string_view body);
std::expected<PollBody, std::string> deserialize_poll_body(std::string_view body);

// ws://host/ws -> http://host, wss://host/ws/ -> https://host, wss://h/signal/ws -> https://h/signal.
std::string relay_http_base(std::string_view server);

struct SignInSettings {
  std::chrono::milliseconds time_limit = std::chrono::seconds(300);
  std::chrono::milliseconds poll_pause = std::chrono::seconds(1);
  // Opens the URL in a browser; an error means the user must open it by hand.
  std::function<Status(const std::string& url)> open_browser{};
};

SignInSettings default_sign_in_settings();

boost::asio::awaitable<Result<Session>> sign_in_with_browser(std::string server, SignInSettings settings);

// The body of `login`: signs in and prints "Signed in as {name}".
boost::asio::awaitable<Status> print_signed_in(std::string server);

}  // namespace tandor::engine
