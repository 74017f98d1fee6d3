/*
 * Runs the browser sign-in as coroutines, from the first request to the relay to the stored
 * session. sign_in_with_browser drives it: get fetches each answer, and the two deserialize
 * functions turn the body into a StartResponse or a PollBody, whose variant decides whether the
 * loop goes on. Decoding problems travel as plain strings until decoding_error wraps them. Text
 * from the relay has its control characters replaced before it is printed or put into the failure
 * message, while the browser opener gets the address unchanged.
 */
#include "engine/src/auth/browser_sign_in.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/typed.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"
#include "platform/desktop/open_url.hpp"
#include "common/net/http_client.hpp"

namespace tandor::engine {
namespace asio = boost::asio;
namespace net = tandor::net;

namespace {

// The accepted status tags, also handed to the error for an unlisted one. A new tag needs a branch
// in poll_variant too, or it would come out as Unknown.
constexpr std::string_view kPollStatuses[] = {"waiting", "ready", "failed", "unknown"};

// Builds the variant for a tag that tag_of has already accepted. Only one of members and elements
// is filled, and array_form says which; end is the position handed to the reader along with them.
std::expected<PollBody, std::string> poll_variant(std::string_view status, std::span<const json::Member> members,
                                                  std::span<const json::Value> elements, bool array_form,
                                                  json::Position end) {
  auto read = [&](const json::RecordReader& reader) {
    return array_form ? reader.read_elements(elements, end) : reader.read_members(members, end);
  };
  if (status == "ready") {
    poll_body::Ready ready;
    auto done = read(json::RecordReader("struct variant PollBody::Ready")
                         .required("session", json::into(ready.session))
                         .required("id", json::into(ready.id))
                         .required("name", json::into(ready.name))
                         .optional("avatar_url", json::into(ready.avatar_url)));
    if (!done) return std::unexpected(done.error().to_string());
    return ready;
  }
  if (status == "failed") {
    poll_body::Failed failed;
    auto done = read(json::RecordReader("struct variant PollBody::Failed").required("message", json::into(failed.message)));
    if (!done) return std::unexpected(done.error().to_string());
    return failed;
  }
  if (status == "waiting") return poll_body::Waiting{};
  // Only "unknown" can get here, since tag_of turned away every tag outside the list.
  return poll_body::Unknown{};
}

Result<std::string> tag_of(const json::Value& value) {
  if (!value.is_string()) return fail(json::error_at(value, json::invalid_type(value, "variant identifier")).to_string());
  for (auto name : kPollStatuses) {
    if (value.as_string() == name) return value.as_string();
  }
  return fail(json::error_at(value, json::unknown_variant(value.as_string(), kPollStatuses)).to_string());
}

// The timer lives in the coroutine frame, so it outlasts the wait, and the executor is free for
// other work meanwhile.
asio::awaitable<void> pause(std::chrono::milliseconds how_long) {
  asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
  co_await timer.async_wait(asio::use_awaitable);
}

// The url is taken by value so that the coroutine frame owns it across suspension. The deadline is
// a point in time, so redirects share it and do not each get a new allowance.
asio::awaitable<Result<net::HttpResponse>> get(std::string url, std::chrono::steady_clock::time_point deadline) {
  // Named locals, not temporaries: GCC 12 mishandles aggregate temporaries passed to coroutines.
  net::HttpRequest request;
  request.url = std::move(url);
  net::HttpOptions options;
  options.max_redirects = 10;
  options.deadline = deadline;
  co_return co_await net::fetch(std::move(request), std::move(options));
}

Error decoding_error(const std::string& description) {
  return Error("error decoding response body").caused_by(Error(description));
}

}  // namespace

std::expected<StartResponse, std::string> deserialize_start_response(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error().to_string());
  StartResponse start;
  auto read = json::RecordReader("struct StartResponse")
                  .required("url", json::into(start.url))
                  .required("state", json::into(start.state))
                  .read(*value);
  if (!read) return std::unexpected(read.error().to_string());
  return start;
}

// Accepts the tagged value in two shapes: {"status":"failed","message":"x"} or ["failed","x"]. The
// tag is settled before the payload is read, so in an object "status" may stand after the other
// members.
std::expected<PollBody, std::string> deserialize_poll_body(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error().to_string());
  if (value->is_object()) {
    const json::Value* status = nullptr;
    for (const auto& member : value->as_object()) {
      // The scan does not stop at the first match, because a second "status" is an error reported
      // at that second key's position.
      if (member.key != "status") continue;
      if (status != nullptr) {
        return std::unexpected(json::ParseError::at(json::duplicate_field("status"), member.key_position).to_string());
      }
      status = &member.value;
    }
    if (status == nullptr) {
      return std::unexpected(json::error_at(*value, json::missing_field("status")).to_string());
    }
    auto tag = tag_of(*status);
    if (!tag) return std::unexpected(tag.error().message());
    return poll_variant(*tag, value->as_object(), {}, false, value->position());
  }
  if (value->is_array()) {
    const auto& elements = value->as_array();
    if (elements.empty()) return std::unexpected(json::error_at(*value, json::missing_field("status")).to_string());
    auto tag = tag_of(elements.front());
    if (!tag) return std::unexpected(tag.error().message());
    // The first element was the tag, so only the rest goes on as the variant's fields.
    return poll_variant(*tag, {}, std::span(elements).subspan(1), true, value->position());
  }
  return std::unexpected(json::error_at(*value, json::invalid_type(*value, "internally tagged enum PollBody")).to_string());
}

std::string relay_http_base(std::string_view server) {
  std::string base(server);
  while (!base.empty() && base.back() == '/') base.pop_back();
  while (base.size() >= 3 && base.ends_with("/ws")) base.resize(base.size() - 3);
  if (base.size() > 5 && base.starts_with("wss://")) return "https://" + base.substr(6);
  if (base.starts_with("ws://")) return "http://" + base.substr(5);
  return base;
}

SignInSettings default_sign_in_settings() {
  SignInSettings settings;
  settings.open_browser = [](const std::string& url) -> Status {
    // The address comes from the relay: only open what a browser may safely be pointed at.
    if (!platform::is_browser_safe_url(url)) return fail("the sign-in address is not an https address");
    return platform::open_in_browser(url);
  };
  return settings;
}

// settings.open_browser must be set, since calling an empty std::function throws. Both strings the
// coroutine works from are its own copies.
asio::awaitable<Result<Session>> sign_in_with_browser(std::string server, SignInSettings settings) {
  const std::string base = relay_http_base(server);
  const auto started = std::chrono::steady_clock::now();

  auto start = co_await get(base + "/auth/start", started + settings.time_limit);
  if (!start) co_return fail(Error("could not reach the relay").caused_by(start.error()));
  // Client and server error statuses are turned away before decoding, so the user sees this
  // message and not a JSON error about an error page.
  if (start->status >= 400 && start->status <= 599) {
    co_return fail(Error("the relay does not have Discord login configured").caused_by(net::status_error(*start)));
  }
  auto attempt = deserialize_start_response(start->body);
  if (!attempt) co_return fail(decoding_error(attempt.error()));

  output::out_line("Opening your browser to sign in with Discord...");
  std::string shown_url = unicode::replace_control_characters(attempt->url);
  // Failing to open a browser does not end the attempt: the address is printed and polling starts
  // anyway, so the user can finish by hand.
  if (auto opened = settings.open_browser(attempt->url); !opened) {
    output::out_line(fmt::format("Could not open a browser ({}). Visit this URL:",
                                 unicode::replace_control_characters(opened.error().full())));
    output::out_line(shown_url);
  }

  // The time limit starts afresh here, so time spent on the start request does not shorten the
  // user's time to sign in.
  const auto polling_since = std::chrono::steady_clock::now();
  const auto deadline = polling_since + settings.time_limit;
  const std::string poll_url = base + "/auth/poll?state=" + net::form_urlencode(attempt->state);
  for (;;) {
    // Checked on each round, including after a failed request, so a relay that stays unreachable
    // ends in this error. The same deadline goes to the request below, which bounds a poll that
    // hangs.
    if (std::chrono::steady_clock::now() > deadline) co_return fail("login timed out");
    co_await pause(settings.poll_pause);
    auto answer = co_await get(poll_url, deadline);
    if (!answer) continue;  // the relay may be back by the next poll
    auto body = deserialize_poll_body(answer->body);
    // Unlike a failed request, a body that does not decode ends the sign-in at once.
    if (!body) co_return fail(decoding_error(body.error()));
    if (std::holds_alternative<poll_body::Waiting>(*body)) continue;
    if (auto* failed = std::get_if<poll_body::Failed>(&*body)) {
      co_return fail(unicode::replace_control_characters(failed->message));
    }
    if (std::holds_alternative<poll_body::Unknown>(*body)) co_return fail("login attempt expired");
    // Waiting, Failed and Unknown have all been handled, so std::get cannot throw here.
    auto& ready = std::get<poll_body::Ready>(*body);
    Session session{std::move(ready.session), std::move(ready.id), std::move(ready.name), std::move(ready.avatar_url)};
    // The session is returned only once it is on disk; if storing fails, the whole sign-in fails.
    if (auto stored = write_session(session); !stored) co_return fail(stored.error());
    co_return session;
  }
}

asio::awaitable<Status> print_signed_in(std::string server) {
  auto session = co_await sign_in_with_browser(std::move(server), default_sign_in_settings());
  if (!session) co_return fail(session.error());
  output::out_line(fmt::format("Signed in as {}", unicode::replace_control_characters(session->name)));
  co_return Status{};
}

}  // namespace tandor::engine
