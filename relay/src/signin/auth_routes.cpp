/*
 * Runs a browser sign-in as a small state machine held in one locked table of attempts, keyed by
 * state token. A start inserts a waiting attempt; the callback moves it to exchanging, then to
 * ready or failed; a poll reads it and removes it once it is finished. Each handler holds the lock
 * only for its table work and releases it before any network or storage call, so an attempt can
 * change or vanish in between and is looked up again after each wait. Handlers are coroutines that
 * take their arguments by value, as they outlive the call that made them.
 */
#include "relay/src/signin/auth_routes.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "common/json/typed.hpp"
#include "common/json/writer.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/auth/tokens.hpp"
#include "common/net/http_client.hpp"
#include "relay/src/signin/discord_exchange.hpp"
#include "relay/src/signin/query.hpp"
#include "relay/src/server/relay_limits.hpp"
#include "relay/src/signin/result_page.hpp"

namespace tandor::relay::signin {
namespace {

namespace http = boost::beast::http;
using boost::asio::awaitable;
using server::HttpResponse;

// These answers carry state and session tokens, or a passing condition, so no cache may keep them.
HttpResponse no_store(HttpResponse response) {
  response.set(http::field::cache_control, "no-store");
  return response;
}

HttpResponse too_many_attempts() {
  return no_store(server::text_response(std::string(kTooManyAttemptsText), http::status::service_unavailable));
}

HttpResponse json_answer(std::string body) {
  HttpResponse response(http::status::ok, 11);
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  // Derives the length header from the body, so it has to come after the body is set.
  response.prepare_payload();
  return no_store(std::move(response));
}

HttpResponse query_refusal(std::string_view reason) {
  return server::text_response(std::string(kQueryRefusalPrefix) + std::string(reason), http::status::bad_request);
}

std::string status_only(std::string_view status) {
  std::string out;
  json::Writer(out).begin_object().key("status").string(status).end_object();
  return out;
}

// A user without an avatar gets an explicit null: the key is present in every ready answer.
std::string ready_body(const std::string& token, const auth::Identity& identity) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object().key("status").string("ready").key("session").string(token);
  writer.key("id").string(identity.id).key("name").string(identity.name).key("avatar_url");
  if (identity.avatar_url) writer.string(*identity.avatar_url); else writer.null();
  writer.end_object();
  return out;
}

std::string failed_body(const std::string& message) {
  std::string out;
  json::Writer(out).begin_object().key("status").string("failed").key("message").string(message).end_object();
  return out;
}

// Whole seconds since 1970 as the session row stores them; 0 before 1970.
std::string row_seconds(Clock::WallTime at) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return std::to_string(std::max<std::int64_t>(seconds, 0));
}

// Writes the durable copy of a new session. The sign-in stands either way: the session works from
// the cache until the relay restarts.
awaitable<void> persist_session(auth::SessionStore store, std::string token, auth::Identity identity) {
  // The row is saved under a key made from the token; the token itself is not handed to the
  // durable store.
  std::string row_key = auth::session_row_key(token);
  auth::SessionRow row{.identity = std::move(identity), .created_at = row_seconds(store.clock->wall_now())};
  auto saved = co_await store.durable->save_row(std::move(row_key), std::move(row));
  if (!saved) {
    output::err_line("[auth] session was not persisted: " + unicode::replace_control_characters(saved.error().full()));
  }
}

}  // namespace

// The three values are percent-encoded, so an `&` or `=` inside one cannot start another
// parameter. The origin goes in as it is and must not end in a slash.
std::string authorization_url(std::string_view web_origin, std::string_view client_id, std::string_view state,
                              std::string_view redirect_uri) {
  std::string url(web_origin);
  url += "/oauth2/authorize?response_type=code&client_id=" + net::percent_encode(client_id);
  url += "&scope=identify&state=" + net::percent_encode(state);
  url += "&redirect_uri=" + net::percent_encode(redirect_uri);
  return url;
}

awaitable<HttpResponse> serve_auth_start(server::AppState state, std::optional<DiscordSettings> discord,
                                         std::shared_ptr<server::AddressBudget> starts,
                                         boost::asio::ip::address client) {
  if (!state.discord_oauth || !discord) {
    co_return no_store(server::text_response(std::string(kNotConfiguredText), http::status::service_unavailable));
  }
  // Spent before the table is looked at, so a start that is then refused for a full table still
  // counts against the address. A relay without sign-in has answered already and spends nothing.
  if (starts && !starts->try_spend(client)) co_return too_many_attempts();
  std::string body;
  {
    auto auth = co_await state.auth_store.auth->lock();
    // Read once the lock is held, so time spent waiting for it does not make the new attempt look
    // older.
    const auto now = state.auth_store.clock->monotonic_now();
    if (auth->attempts.size() >= kMaxLoginAttempts) {
      const auto& last = auth->last_attempt_sweep;
      // A sweep walks the whole table under the lock, hence the pause between sweeps: after one at
      // 10.0 s, a full table at 10.4 s is left alone and one at 11.0 s is swept again. A reading
      // earlier than the last sweep does not sweep, as the difference would be negative.
      if (!last || (now >= *last && now - *last >= kAttemptSweepInterval)) {
        std::erase_if(auth->attempts, [&](const auto& entry) { return auth::login_attempt_expired(entry.second, now); });
        auth->last_attempt_sweep = now;
      }
    }
    // Still full after the sweep, or no sweep was due: one attempt has to make way for the new
    // one, and if none can, the start is refused. Below the limit nothing is dropped.
    if (auth->attempts.size() >= kMaxLoginAttempts && !auth::drop_oldest_waiting_attempt(*auth)) {
      co_return too_many_attempts();
    }
    std::string token = auth::generate_token();
    const auto& oauth = *state.discord_oauth;
    std::string url = authorization_url(discord->web_origin, oauth.client_id, token, oauth.redirect_uri);
    json::Writer(body).begin_object().key("url").string(url).key("state").string(token).end_object();
    // Comes last because it moves the token that the URL and the body were built from. It is still
    // before the answer leaves, so the first poll already finds the attempt.
    auth->attempts.insert_or_assign(std::move(token), auth::LoginAttempt{.status = auth::login_status::Waiting{}, .since = now});
  }
  co_return json_answer(std::move(body));
}

// An unfinished attempt stays in the table for the next poll; a ready or failed one is erased in
// the same locked step that reads it, so two polls at once cannot both receive the session.
awaitable<HttpResponse> serve_auth_poll(server::AppState state, std::string target) {
  static constexpr std::string_view kFields[] = {"state"};
  auto query = decode_query(target, kFields);
  if (!query) co_return query_refusal(query.error());
  const std::optional<std::string> state_token = query->get("state");
  if (!state_token) co_return query_refusal(json::missing_field("state"));

  std::string body;
  {
    auto auth = co_await state.auth_store.auth->lock();
    // Sweeps happen only in a start that meets a full table, so an old attempt may still be here;
    // it has to go before the lookup.
    auth::expire_login_attempt(*auth, *state_token, state.auth_store.clock->monotonic_now());
    auto found = auth->attempts.find(*state_token);
    if (found == auth->attempts.end()) {
      body = status_only("unknown");
    } else if (auto* ready = std::get_if<auth::login_status::Ready>(&found->second.status)) {
      // `ready` points into the entry erased next, so the token is moved out first. The failed
      // branch builds its body before erasing for the same reason.
      const std::string token = std::move(ready->session_token);
      auth->attempts.erase(found);
      const auth::CachedSession* session = auth->sessions.find(token);
      // The session may have left the cache since sign-in. The attempt is used up all the same,
      // and the answer is "unknown".
      body = session ? ready_body(token, session->identity) : status_only("unknown");
    } else if (auto* failed = std::get_if<auth::login_status::Failed>(&found->second.status)) {
      body = failed_body(failed->message);
      auth->attempts.erase(found);
    } else {
      // Covers an attempt whose code is being exchanged too: the poller sees no difference between
      // the two.
      body = status_only("waiting");
    }
  }
  co_return json_answer(std::move(body));
}

// Works in three steps: claim the attempt under the lock, exchange the code without it, then lock
// again to store the outcome. The browser only ever gets a page; the session token is left in the
// attempt for the poll.
awaitable<HttpResponse> serve_auth_callback(server::AppState state, std::string target,
                                            std::optional<DiscordSettings> discord) {
  static constexpr std::string_view kFields[] = {"code", "state", "error"};
  auto query = decode_query(target, kFields);
  if (!query) co_return query_refusal(query.error());
  const std::optional<std::string> code = query->get("code");
  const std::optional<std::string> state_token = query->get("state");
  const Clock& clock = *state.auth_store.clock;

  // The user refused, or Discord reported a failure: whatever else the query holds, nothing is
  // sent to Discord.
  if (query->get("error")) {
    if (state_token) {
      auto auth = co_await state.auth_store.auth->lock();
      const auto now = clock.monotonic_now();
      auth::expire_login_attempt(*auth, *state_token, now);
      auto found = auth->attempts.find(*state_token);
      // Only a waiting attempt can be cancelled. One that is exchanging, ready or failed keeps its
      // state, so a late or repeated error callback cannot undo a sign-in.
      if (found != auth->attempts.end() && std::holds_alternative<auth::login_status::Waiting>(found->second.status)) {
        found->second = auth::LoginAttempt{.status = auth::login_status::Failed{.message = std::string(kCancelledMessage)},
                                           .since = now};
      }
    }
    co_return login_result_page(kCancelledPage);
  }
  if (!code || !state_token) co_return login_result_page(kNoCodePage);
  if (!state.discord_oauth || !discord) co_return login_result_page(kFailedPage);

  // Claiming the attempt makes its code exchange happen once, however often the address is loaded.
  {
    auto auth = co_await state.auth_store.auth->lock();
    auth::expire_login_attempt(*auth, *state_token, clock.monotonic_now());
    auto found = auth->attempts.find(*state_token);
    // A second load of the same address finds the attempt exchanging or finished and ends here,
    // without another request to Discord.
    if (found == auth->attempts.end() || !std::holds_alternative<auth::login_status::Waiting>(found->second.status)) {
      co_return login_result_page(kFailedPage);
    }
    found->second = auth::LoginAttempt{.status = auth::login_status::Exchanging{}, .since = clock.monotonic_now()};
  }

  server::DiscordOAuthConfig oauth = *state.discord_oauth;
  DiscordSettings settings = *discord;
  std::string code_text = *code;
  // No lock is held during these requests, so other starts and polls go on meanwhile.
  auto outcome = co_await exchange_discord_code(std::move(oauth), std::move(settings), std::move(code_text));

  std::string token;
  auth::Identity identity;
  {
    auto auth = co_await state.auth_store.auth->lock();
    // The exchange took time, so the attempt may have expired or been dropped; a good outcome then
    // has nowhere to go and the browser sees the failure page.
    auth::expire_login_attempt(*auth, *state_token, clock.monotonic_now());
    auto taken = auth::take_login_attempt(*auth, *state_token, std::move(outcome), clock);
    if (!taken) co_return login_result_page(kFailedPage);
    identity = std::move(*taken);
    // Read under the same lock that made the attempt ready: once it is released, a poll may erase
    // the entry, and `at` would throw.
    token = std::get<auth::login_status::Ready>(auth->attempts.at(*state_token).status).session_token;
  }
  // The lock is free again, so a poll can hand out the session while the row is still being
  // written. Only the browser's page waits for the write.
  if (state.auth_store.durable) co_await persist_session(state.auth_store, std::move(token), std::move(identity));
  co_return login_result_page(kSignedInPage);
}

server::AsyncHandler auth_start_route() {
  const server::RelayLimits& limits = server::relay_limits();
  // One budget for each built route, shared by all copies of the handler; a budget made inside the
  // handler would start afresh with each request.
  auto starts = std::make_shared<server::AddressBudget>(limits.auth_starts_per_address, limits.auth_start_window);
  return [discord = discord_settings_from_environment(), starts](const server::HttpRequest&, server::RequestBody& body,
                                                                  server::AppState state) {
    return serve_auth_start(std::move(state), discord, starts, body.client_address());
  };
}

server::AsyncHandler auth_poll_route() {
  return [](const server::HttpRequest& head, server::RequestBody&, server::AppState state) {
    // Copied so that the coroutine owns its target and does not depend on how long `head` lives.
    std::string target(head.target());
    return serve_auth_poll(std::move(state), std::move(target));
  };
}

server::AsyncHandler auth_callback_route() {
  return [discord = discord_settings_from_environment()](const server::HttpRequest& head, server::RequestBody&,
                                                          server::AppState state) {
    std::string target(head.target());
    return serve_auth_callback(std::move(state), std::move(target), discord);
  };
}

}  // namespace tandor::relay::signin
