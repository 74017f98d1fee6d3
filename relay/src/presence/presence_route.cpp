/*
 * Answers presence requests, at once or as a long poll. serve_presence parses, takes a friends
 * permit, authenticates, counts the request against the account's rate and loads. If the client
 * already holds that revision and asked to wait, it trades the friends permit for a presence
 * permit and goes on in wait_for_change. That loop watches the rooms cheaply and lets
 * reload_presence confirm a change, which needs a friends permit and a valid session again.
 * Failures along the way become the response.
 */
#include "relay/src/presence/presence_route.hpp"

#include <algorithm>
#include <utility>

#include "common/json/writer.hpp"
#include "relay/src/auth/request_auth.hpp"
#include "relay/src/friends/friends_routes.hpp"
#include "relay/src/friends/request_limiter.hpp"
#include "relay/src/presence/presence_query.hpp"
#include "relay/src/signin/auth_routes.hpp"

namespace tandor::relay::presence {
namespace {

namespace http = boost::beast::http;
using server::HttpResponse;

HttpResponse json_response(std::string body) {
  HttpResponse response(http::status::ok, 11);
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  // Derives the length header from the body, so it has to follow the assignment of the body.
  response.prepare_payload();
  return response;
}

HttpResponse limit_response() { return friends::social_error_response(friends::SocialError::limit()); }

// Nobody reads it: the connection closes after it.
HttpResponse client_gone() {
  HttpResponse response = server::empty_response(http::status::service_unavailable);
  response.keep_alive(false);
  return response;
}

}  // namespace

// The revision and the entries must come from the same load, because the client sends the revision
// back as since.
HttpResponse presence_response(const LoadedPresence& loaded) {
  std::string body;
  json::Writer out(body);
  out.begin_object();
  write_presence_entries(out, loaded.entries);
  out.key("revision").string(loaded.revision).end_object();
  return json_response(std::move(body));
}

HttpResponse presence_friends_response(const std::vector<PresenceEntry>& entries) {
  std::string body;
  json::Writer out(body);
  out.begin_object();
  write_presence_entries(out, entries);
  out.end_object();
  return json_response(std::move(body));
}

boost::asio::awaitable<std::expected<LoadedPresence, HttpResponse>> reload_presence(
    server::AppState state, std::optional<std::string> authorization, std::vector<std::string> ids, bool watching,
    async::Duration permit_wait) {
  auto acquiring = state.friends_permits->acquire_for(permit_wait);
  auto permit = co_await std::move(acquiring);
  // No permit came free within permit_wait. Once obtained, the permit is held until this coroutine
  // ends, so it covers both the authentication and the load.
  if (!permit) co_return std::unexpected(limit_response());
  // The session may have ended while the request waited.
  auto caller = co_await auth::authenticate_request(state.auth_store, std::move(authorization));
  if (!caller) co_return std::unexpected(server::auth_refusal_response(caller.error()));
  auto loaded = co_await load_presence(state, std::move(*caller), std::move(ids), watching);
  if (!loaded) co_return std::unexpected(friends::social_error_response(std::move(loaded.error())));
  co_return std::move(*loaded);
}

namespace {

// The long poll: answers once the rooms move this caller's presence away from `since`, or at the
// deadline.
boost::asio::awaitable<HttpResponse> wait_for_change(server::AppState state, std::optional<std::string> authorization,
                                                     std::vector<std::string> ids, bool watching, std::string since,
                                                     std::uint64_t wait_seconds, LoadedPresence current,
                                                     PresenceSettings settings) {
  const Clock& clock = *settings.clock;
  // Measured on the monotonic clock, so a change of the wall clock neither stretches nor cuts the
  // wait.
  const Clock::MonotonicTime deadline = clock.monotonic_now() + std::chrono::seconds(wait_seconds);
  // Empty at first, so the first step reads the rooms whatever their version. That catches a
  // change made between the load in serve_presence and the start of this loop.
  std::optional<std::uint64_t> seen_version;
  for (;;) {
    const Clock::MonotonicTime now = clock.monotonic_now();
    if (now >= deadline) break;
    // The last sleep is shortened: with 100 ms left it lasts 100 ms, not a whole poll step.
    const async::Duration step = std::min<async::Duration>(deadline - now, kPresencePollStep);
    co_await async::sleep_for(step);
    if (settings.client_left && settings.client_left()) co_return client_gone();

    // Friendships are read again only when the rooms move this answer, or at the deadline.
    const std::uint64_t version = state.room_table->version();
    if (seen_version == version) continue;
    // Noted before the rooms are read. A change landing in between moves the version on and is
    // looked at in the next step; noting the version after the read could miss it.
    seen_version = version;
    // Uses the friendship sets of the last load, so this look needs neither storage nor a friends
    // permit. The ids are copied because later rounds need them again.
    auto reading = collect_room_presence(*state.room_table, current.account_id, ids, current.accepted_ids,
                                         current.unrelated_ids, watching);
    const std::vector<PresenceEntry> entries = co_await std::move(reading);
    // The version covers the whole table, so it often moves for rooms that do not concern this
    // caller.
    if (presence_revision(entries) == since) continue;

    // The rooms moved this caller's answer: check it against fresh friendships before telling.
    auto reloading = reload_presence(state, authorization, ids, watching, settings.reload_permit_wait);
    auto reloaded = co_await std::move(reloading);
    if (!reloaded) co_return std::move(reloaded.error());
    current = std::move(*reloaded);
    // The fresh answer can match since again, for instance when the room change was undone
    // meanwhile. The wait then goes on with the newer friendship sets.
    if (current.revision != since) co_return presence_response(current);
  }

  // At the deadline the answer is sent even if its revision still equals since. Loading afresh
  // also picks up friendship changes, which the loop does not look for while the rooms stand
  // still.
  auto reloading = reload_presence(state, authorization, ids, watching, settings.reload_permit_wait);
  auto reloaded = co_await std::move(reloading);
  if (!reloaded) co_return std::move(reloaded.error());
  co_return presence_response(*reloaded);
}

}  // namespace

boost::asio::awaitable<HttpResponse> serve_presence(server::AppState state, std::string target,
                                                    std::optional<std::string> authorization,
                                                    PresenceSettings settings) {
  // Parsing comes before the permit, so a malformed query is refused without using one.
  auto query = parse_presence_query(target);
  if (!query) {
    co_return server::text_response(std::string(signin::kQueryRefusalPrefix) + query.error(),
                                    http::status::bad_request);
  }

  // Refused at once rather than queued, shared with the friends routes.
  auto admission = state.friends_permits->try_acquire();
  if (!admission) co_return limit_response();

  // The header is copied, not moved, because a wait has to authenticate with it again.
  auto caller = co_await auth::authenticate_request(state.auth_store, authorization);
  if (!caller) co_return server::auth_refusal_response(caller.error());

  std::vector<std::string> ids = split_presence_ids(query->ids);
  // Repeats were kept by the split, so they count towards the limit.
  if (ids.size() > kMaxPresenceIds) co_return server::text_response("too many ids", http::status::bad_request);
  // A wait of 60 becomes 20, and a missing one becomes 0, which means an answer at once.
  const std::uint64_t wait_seconds = std::min(query->wait.value_or(0), kMaxWaitSeconds);
  std::optional<std::string> since;
  // The since value matters to waiting requests alone; without a wait even a malformed one is
  // ignored.
  if (wait_seconds != 0) {
    auto normalized = normalize_since(query->since);
    if (!normalized) co_return server::text_response("invalid since revision", http::status::bad_request);
    since = std::move(*normalized);
  }

  const friends::SocialStore store = friends::social_store(state);
  // Runs once per request, after the refusals above, so those are not counted; the reloads of a
  // wait are not counted either.
  auto counted = co_await friends::check_account_rate(store, caller->id);
  if (!counted) co_return friends::social_error_response(std::move(counted.error()));

  auto loaded = co_await load_presence(state, *caller, ids, query->watching);
  if (!loaded) co_return friends::social_error_response(std::move(loaded.error()));
  if (wait_seconds == 0) co_return presence_friends_response(loaded->entries);
  // The client holds no revision or an outdated one, so there is already something to tell it.
  if (!since || *since != loaded->revision) co_return presence_response(*loaded);

  // Taken before the friends permit is released. It lives in this coroutine's frame, so it is held
  // until the wait below has finished.
  auto waiting = state.presence_permits->try_acquire();
  if (!waiting) co_return server::empty_response(http::status::service_unavailable);
  // Without this, a waiting request would hold one of the friends routes' permits for up to 20
  // seconds.
  admission->release();

  co_return co_await wait_for_change(std::move(state), std::move(authorization), std::move(ids), query->watching,
                                     std::move(*since), wait_seconds, std::move(*loaded), std::move(settings));
}

server::AsyncHandler presence_route() {
  return [](const server::HttpRequest& head, server::RequestBody& body, server::AppState state) {
    std::optional<std::string> authorization;
    if (auto found = head.find(http::field::authorization); found != head.end()) {
      authorization = std::string(found->value());
    }
    PresenceSettings settings;
    // The request's connection outlives its handler.
    settings.client_left = [&body] { return body.client_left(); };
    std::string target(head.target().data(), head.target().size());
    // The header value and the target were copied into strings above because the returned
    // coroutine can run after this lambda has ended, when views into the head might no longer
    // hold.
    return serve_presence(std::move(state), std::move(target), std::move(authorization), settings);
  };
}

}  // namespace tandor::relay::presence
