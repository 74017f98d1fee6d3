/*
 * Plays Discord's OAuth2 web pages, API and avatar host on one loopback server, and drives a relay
 * through a whole sign-in against it. Each request is read, recorded and answered by path:
 * authorize issues a code bound to its redirect URI, the token endpoint trades that code for an
 * access token, and the user endpoint accepts only tokens issued that way. Tests can script or
 * delay replies from outside while requests are served, so this state is guarded by one mutex.
 * `browser_sign_in` takes the browser's part with plain `http_get` calls.
 */
#include "tests/support/fake_discord.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <regex>
#include <thread>

#include "tests/support/websocket_test_peer.hpp"

namespace tandor::testing {
namespace {

// The -1 for any other character lets `form_component` recognise a broken escape and keep it as
// text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_component(std::string_view text) {
  std::string out;
  // "%41" becomes 4 * 16 + 1 = 65, the letter A, and the index skips both digits. A cut-off "%4"
  // fails the length test and is copied as it stands.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned, because isalnum and the table index below need a non-negative value for
  // bytes above 127. A slash, 0x2F, becomes "%2F".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a terminating NUL.
  // Five bytes need 4 * 2 + 1 = 9; the resize to the returned 8 drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Without a '?' find returns npos, and substr then takes the whole target.
std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return status >= 500 ? "Server Error" : "Status";
  }
}

// Keeps the connection open until the client closes it, so the client sees a stalled reply and not
// an early end.
void wait_for_close(int fd) {
  char c;
  while (::read(fd, &c, 1) > 0) {
  }
}

}  // namespace

// Splits at '&' and '=' before decoding, so an encoded "%26" stays inside its value. Empty pairs
// are skipped, a name without '=' gets an empty value, and the first of two equal names wins:
// "a=1&&b&a=2" gives a as "1" and b as "".
std::map<std::string, std::string> decode_form(std::string_view text) {
  std::map<std::string, std::string> pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    pairs.emplace(form_component(pair.substr(0, eq)), eq == std::string_view::npos ? "" : form_component(pair.substr(eq + 1)));
  }
  return pairs;
}

FakeDiscord::FakeDiscord(std::string client_id, std::string client_secret)
    : client_id_(std::move(client_id)), client_secret_(std::move(client_secret)), server_([this](int fd) { serve(fd); }) {}

void FakeDiscord::deny_authorization(bool deny) {
  std::lock_guard lock(mutex_);
  deny_ = deny;
}

// The scripted reply answers each token request until it is replaced; an empty optional brings
// back the normal exchange.
void FakeDiscord::script_token(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  token_script_ = std::move(reply);
}

void FakeDiscord::script_user(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  user_script_ = std::move(reply);
}

// Applies to the token endpoint alone, for scripted replies too.
void FakeDiscord::set_token_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  token_delay_ = delay;
}

void FakeDiscord::set_user(std::string user_json) {
  std::lock_guard lock(mutex_);
  user_json_ = std::move(user_json);
}

void FakeDiscord::set_avatar(std::string path, std::string png) {
  std::lock_guard lock(mutex_);
  avatars_[std::move(path)] = std::move(png);
}

std::vector<FakeDiscord::Request> FakeDiscord::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Filters the copy that `requests()` took under the lock, so this method must not lock the mutex
// itself. The query is ignored in the comparison.
std::vector<FakeDiscord::Request> FakeDiscord::requests_to(std::string_view path) const {
  std::vector<Request> matching;
  for (auto& request : requests()) {
    if (path_of(request.target) == path) matching.push_back(request);
  }
  return matching;
}

void FakeDiscord::serve(int fd) {
  Request request;
  request.head = read_http_head(fd);
  if (request.head.empty()) return;
  request.method = request.head.substr(0, request.head.find(' '));
  request.target = request_target(request.head);
  // Without a Content-Length the body stays empty; reading on regardless would wait for bytes the
  // client never sends.
  if (std::string length = header_value(request.head, "Content-Length"); !length.empty()) {
    request.body = read_exactly(fd, std::strtoul(length.c_str(), nullptr, 10));
  }
  Reply reply;
  std::chrono::milliseconds delay{0};
  {
    // Held across recording and answering, because `answer` and the handlers it calls read and
    // change the codes, tokens and scripts without locking.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    reply = answer(request);
    if (path_of(request.target) == "/api/v10/oauth2/token") delay = token_delay_;
  }
  // Sleeps after the lock is released, so a delayed token reply holds up neither other requests
  // nor the test's own calls.
  std::this_thread::sleep_for(delay);
  if (reply.send == Reply::Send::Nothing) return wait_for_close(fd);
  std::string bytes = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  if (reply.status == 302) {
    bytes += "Location: " + reply.body + "\r\nContent-Length: 0\r\n";
  } else {
    // The length is that of the full body even for a half reply: a body of 100 bytes is announced
    // as 100, 50 are sent, and the client is left waiting for the rest.
    bytes += "Content-Type: " + reply.content_type + "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  bytes += "Connection: close\r\n\r\n";
  if (reply.send == Reply::Send::HalfBody) {
    write_all(fd, bytes + reply.body.substr(0, reply.body.size() / 2));
    return wait_for_close(fd);
  }
  // For a 302 the body is the address already sent as Location, so it must not follow the head.
  if (reply.status != 302) bytes += reply.body;
  write_all(fd, bytes);
}

FakeDiscord::Reply FakeDiscord::answer(const Request& request) {
  const std::string path = path_of(request.target);
  const std::size_t mark = request.target.find('?');
  const auto query = decode_form(mark == std::string::npos ? "" : std::string_view(request.target).substr(mark + 1));
  if (request.method == "GET" && path == "/oauth2/authorize") return authorize(query);
  // A scripted reply bypasses `token`, so the code in the request is not used up and still works
  // once the script is cleared.
  if (request.method == "POST" && path == "/api/v10/oauth2/token") return token_script_ ? *token_script_ : token(request);
  if (request.method == "GET" && path == "/api/v10/users/@me") return user_script_ ? *user_script_ : user(request);
  if (auto avatar = avatars_.find(path); request.method == "GET" && avatar != avatars_.end()) {
    return Reply{.status = 200, .body = avatar->second, .send = Reply::Send::Whole, .content_type = "image/png"};
  }
  return json(R"({"message":"404: Not Found","code":0})", 404);
}

// A 302 carries its Location in `body`.
FakeDiscord::Reply FakeDiscord::authorize(const std::map<std::string, std::string>& query) {
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto found = query.find(key);
    return found == query.end() ? std::nullopt : std::optional(found->second);
  };
  auto redirect_uri = value("redirect_uri");
  auto state = value("state");
  // A missing parameter is an empty optional, which compares unequal to any string, so absent and
  // wrong values are refused alike.
  if (value("response_type") != "code" || value("client_id") != client_id_ || value("scope") != "identify" ||
      !redirect_uri || redirect_uri->empty() || !state) {
    return json(R"({"message":"Invalid OAuth2 request"})", 400);
  }
  // A redirect URI that already has a query is extended with '&', so its own parameters survive.
  std::string location = *redirect_uri + (redirect_uri->find('?') == std::string::npos ? "?" : "&");
  // A denial also goes back by redirect and carries the state, which lets the receiver match it to
  // the sign-in it started.
  if (deny_) {
    location += "error=access_denied&error_description=The+resource+owner+denied+the+request&state=" + encode_component(*state);
  } else {
    // Codes and access tokens draw on the same counter, so no number is used twice: "code-5" may
    // be followed by "at-6".
    std::string code = "code-" + std::to_string(++issued_);
    // Kept so that `token` can insist on the same redirect URI when the code is exchanged.
    codes_[code] = *redirect_uri;
    location += "code=" + code + "&state=" + encode_component(*state);
  }
  return Reply{302, location, Reply::Send::Whole};
}

FakeDiscord::Reply FakeDiscord::token(const Request& request) {
  if (header_value(request.head, "Authorization") != "Basic " + base64(client_id_ + ":" + client_secret_)) {
    return json(R"({"error":"invalid_client"})", 401);
  }
  if (header_value(request.head, "Content-Type") != "application/x-www-form-urlencoded") {
    return json(R"({"error":"invalid_request"})", 400);
  }
  const auto form = decode_form(request.body);
  // A missing field reads as an empty string. A missing code therefore finds nothing, since issued
  // codes start with "code-".
  auto field = [&](const char* key) {
    auto found = form.find(key);
    return found == form.end() ? std::string() : found->second;
  };
  auto issued = codes_.find(field("code"));
  // The test against `end()` must come before `issued->second`, which may be read only for a code
  // that was found.
  if (field("grant_type") != "authorization_code" || issued == codes_.end() || issued->second != field("redirect_uri")) {
    return json(R"({"error":"invalid_grant","error_description":"Invalid \"code\" in request."})", 400);
  }
  // Reached only after the checks above, so an exchange refused for a wrong redirect URI leaves
  // the code usable.
  codes_.erase(issued);  // a code works once
  std::string access_token = "at-" + std::to_string(++issued_);
  access_tokens_.insert(access_token);
  return json(R"({"token_type":"Bearer","access_token":")" + access_token +
              R"(","expires_in":604800,"refresh_token":"rt","scope":"identify"})");
}

FakeDiscord::Reply FakeDiscord::user(const Request& request) {
  const std::string authorization = header_value(request.head, "Authorization");
  // "Bearer " is 7 characters long, so the rest of the header is the token looked up among those
  // issued.
  if (!authorization.starts_with("Bearer ") || !access_tokens_.contains(authorization.substr(7))) {
    return json(R"({"message":"401: Unauthorized","code":0})", 401);
  }
  return json(user_json_);
}


HttpAnswer http_get(std::string_view url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  HttpAnswer answer;
  if (!url.starts_with(kPrefix)) return answer;
  url.remove_prefix(kPrefix.size());
  const std::size_t slash = url.find('/');
  const int port = std::atoi(std::string(url.substr(0, slash)).c_str());
  const std::string target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Limits each single read to ten seconds. A read that times out returns -1, which ends the loop
  // below with whatever has arrived.
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write_all(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAccept: text/html\r\nConnection: close\r\n\r\n")) {
    std::string all;
    char buffer[4096];
    // The request asked for "Connection: close", so the reply is read until the server closes and
    // its Content-Length is not consulted.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    const std::size_t split = all.find("\r\n\r\n");
    if (split != std::string::npos && all.starts_with("HTTP/1.1 ")) {
      // "HTTP/1.1 " takes 9 characters, so the number starts at offset 9: "HTTP/1.1 302 Found"
      // gives 302.
      answer.status = std::atoi(all.c_str() + 9);
      answer.head = all.substr(0, split + 4);
      answer.body = all.substr(split + 4);
    }
  }
  ::close(fd);
  return answer;
}

// Points the web, API and avatar origins at the same fake server. `port` is the relay's own,
// because the browser has to come back to the relay's callback.
std::map<std::string, std::string> relay_sign_in_environment(const FakeDiscord& discord, std::uint16_t port) {
  return {
      {"DISCORD_CLIENT_ID", discord.client_id()},
      {"DISCORD_CLIENT_SECRET", discord.client_secret()},
      {"DISCORD_REDIRECT_URI", "http://127.0.0.1:" + std::to_string(port) + "/auth/callback"},
      {"TANDOR_DISCORD_WEB_ORIGIN", discord.origin()},
      {"TANDOR_DISCORD_API_ORIGIN", discord.origin()},
      {"TANDOR_DISCORD_CDN_ORIGIN", discord.origin()},
  };
}

// Returns the session, or a message naming the step that failed. The order matters: the user is
// set before the callback is fetched, and polling comes after the callback.
std::expected<std::string, std::string> browser_sign_in(const std::string& relay_base, FakeDiscord& discord,
                                                        const std::string& user_json) {
  discord.set_user(user_json);
  const auto started = http_get(relay_base + "/auth/start");
  std::smatch start;
  // The whole body must match, with "url" before "state" and nothing else in the object.
  if (!std::regex_match(started.body, start, std::regex(R"re(\{"url":"([^"]+)","state":"(\w+)"\})re"))) {
    return std::unexpected("sign-in did not start: " + std::to_string(started.status) + " " + started.body);
  }
  // Copied out of the match, whose parts only point into `started.body`.
  const std::string url = start[1], state = start[2];
  // As redirects are not followed, the Location can be read here and then fetched as the browser's
  // next step.
  const std::string back = http_get(url).header("Location");
  if (back.empty()) return std::unexpected("Discord did not send the browser back");
  (void)http_get(back);
  const auto polled = http_get(relay_base + "/auth/poll?state=" + state);
  std::smatch ready;
  // Searches within the body, so other fields may surround the session.
  if (!std::regex_search(polled.body, ready, std::regex(R"re("session":"(\w+)")re"))) {
    return std::unexpected("sign-in did not finish: " + polled.body);
  }
  return ready[1].str();
}

}  // namespace tandor::testing
