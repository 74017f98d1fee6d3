#pragma once
// Test support: a fake Discord on 127.0.0.1 with the three endpoints sign-in uses. Unscripted, it
// behaves like Discord: the authorisation page redirects back to the redirect_uri with a fresh code
// and the state, the token endpoint checks the client credentials, the code and the redirect_uri
// and hands out an access token, and users/@me answers the configured user for that token. Tests
// can make it deny the authorisation, or give the token and user endpoints any answer, a stalled
// one included.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/relay_process.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::testing {

class FakeDiscord {
 public:
  struct Reply {
    enum class Send {
      Whole,
      HalfBody,  // the head promises the whole body, half of it follows, then silence
      Nothing,   // reads the request and never answers
    };
    int status = 200;
    std::string body{};
    Send send = Send::Whole;
    std::string content_type = "application/json";
  };
  static Reply json(std::string body, int status = 200) { return Reply{status, std::move(body), Reply::Send::Whole}; }
  static Reply stall() { return Reply{200, "", Reply::Send::Nothing}; }
  static Reply half_body(std::string body) { return Reply{200, std::move(body), Reply::Send::HalfBody}; }

  struct Request {
    std::string method{};
    std::string target{};
    std::string head{};
    std::string body{};
  };

  static inline const std::string kDefaultUser =
      R"({"id":"80351110224678912","username":"nelly","global_name":"Nelly","avatar":"8342729096ea3675442027381ff50dfe","discriminator":"0"})";

  FakeDiscord(std::string client_id, std::string client_secret);

  // "http://127.0.0.1:<port>", to set as every Discord origin.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  const std::string& client_id() const { return client_id_; }
  const std::string& client_secret() const { return client_secret_; }

  // The authorisation page then redirects back with error=access_denied (and the state) instead of a code.
  void deny_authorization(bool deny);
  // Nothing: the endpoint's own behaviour again.
  void script_token(std::optional<Reply> reply);
  void script_user(std::optional<Reply> reply);
  // The body users/@me answers for a valid access token.
  void set_user(std::string user_json);
  // The token endpoint waits this long before it answers.
  void set_token_delay(std::chrono::milliseconds delay);
  // Serves `png` at `path` ("/avatars/{id}/{hash}.png"), as the avatar CDN would.
  void set_avatar(std::string path, std::string png);

  std::vector<Request> requests() const;
  // Requests whose path (without the query) is `path`.
  std::vector<Request> requests_to(std::string_view path) const;

 private:
  void serve(int fd);
  Reply answer(const Request& request);
  Reply authorize(const std::map<std::string, std::string>& query);
  Reply token(const Request& request);
  Reply user(const Request& request);

  std::string client_id_;
  std::string client_secret_;
  std::map<std::string, std::string> avatars_;
  mutable std::mutex mutex_;
  bool deny_ = false;
  std::optional<Reply> token_script_;
  std::optional<Reply> user_script_;
  std::string user_json_ = kDefaultUser;
  std::chrono::milliseconds token_delay_{0};
  int issued_ = 0;
  std::map<std::string, std::string> codes_;  // unused code -> the redirect_uri it was issued for
  std::set<std::string> access_tokens_;
  std::vector<Request> requests_;
  TcpTestServer server_;  // last: its threads stop before the state they use goes away
};

// Form-encoded pairs ("a=1&b=2"), decoded; a repeated key keeps its first value.
std::map<std::string, std::string> decode_form(std::string_view text);

// One blocking GET of an "http://127.0.0.1:<port>/…" URL, as a browser would send it; gives up
// after 10 s.
HttpAnswer http_get(std::string_view url);

// The relay settings that send its sign-in to `discord`, for a relay on `port`.
std::map<std::string, std::string> relay_sign_in_environment(const FakeDiscord& discord, std::uint16_t port);

// The whole browser sign-in of `user_json` (what users/@me answers) through the relay at
// `relay_base`, as the engine and a browser do it: the session token, or which step failed.
std::expected<std::string, std::string> browser_sign_in(const std::string& relay_base, FakeDiscord& discord,
                                                        const std::string& user_json);

}  // namespace tandor::testing
