/*
 * Keeps sessions and browser sign-in attempts in one AuthState, and falls back to durable rows
 * when the cache does not know a token. A sign-in ends in take_login_attempt, which caches the new
 * session and leaves its token in the attempt. Later requests go through lookup_session, which
 * tries the cache, then the durable row, and caches what it finds there. Session ages use the wall
 * clock, which can be compared with stored times; attempt ages use the monotonic clock.
 */
#include "relay/src/auth/session_store.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/digest.hpp"

#include "relay/src/auth/tokens.hpp"

namespace tandor::relay::auth {

// The lifetime's last instant is already outside it: a session created at second 0 is live at
// 2,591,999 and expired at 2,592,000.
bool session_expired(Clock::WallTime created_at, Clock::WallTime now) {
  return created_at <= now && now - created_at >= kSessionLifetime;
}

void SessionCache::insert(std::string token, CachedSession session) {
  // Erasing first frees the token's own place, so replacing an entry in a full cache leaves 4,095
  // entries and the eviction loop does not run. It also matters because emplace would keep an
  // existing entry instead of overwriting it.
  entries_.erase(token);
  while (entries_.size() >= kSessionCacheCapacity) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.created_at < b.second.created_at;
    });
    entries_.erase(oldest);
  }
  entries_.emplace(std::move(token), std::move(session));
}

// The pointer is into the map and dies with its entry, so use it only while the AuthState lock is
// held and before that entry is erased.
const CachedSession* SessionCache::find(const std::string& token) const {
  auto it = entries_.find(token);
  return it == entries_.end() ? nullptr : &it->second;
}

void SessionCache::erase(const std::string& token) { entries_.erase(token); }

void cache_session(AuthState& state, std::string token, CachedSession session) {
  state.sessions.insert(std::move(token), std::move(session));
}

bool login_attempt_expired(const LoginAttempt& attempt, Clock::MonotonicTime now) {
  return attempt.since <= now && now - attempt.since >= kLoginAttemptLifetime;
}

void expire_login_attempt(AuthState& state, const std::string& state_token, Clock::MonotonicTime now) {
  auto found = state.attempts.find(state_token);
  if (found != state.attempts.end() && login_attempt_expired(found->second, now)) state.attempts.erase(found);
}

bool drop_oldest_waiting_attempt(AuthState& state) {
  auto oldest = state.attempts.end();
  for (auto at = state.attempts.begin(); at != state.attempts.end(); ++at) {
    if (!std::holds_alternative<login_status::Waiting>(at->second.status)) continue;
    // The strict comparison keeps the first one met when two attempts have waited equally long.
    if (oldest == state.attempts.end() || at->second.since < oldest->second.since) oldest = at;
  }
  if (oldest == state.attempts.end()) return false;
  state.attempts.erase(oldest);
  return true;
}

std::optional<LoginAttempt> remove_login_attempt(AuthState& state, const std::string& state_token) {
  auto found = state.attempts.find(state_token);
  if (found == state.attempts.end()) return std::nullopt;
  LoginAttempt attempt = std::move(found->second);
  state.attempts.erase(found);
  return attempt;
}

Result<Identity> take_login_attempt(AuthState& state, const std::string& state_token, Result<Identity> outcome,
                                    const Clock& clock) {
  auto found = state.attempts.find(state_token);
  if (found == state.attempts.end() || !std::holds_alternative<login_status::Exchanging>(found->second.status)) {
    return fail("login attempt expired");
  }
  // This reference stays valid through cache_session below, which changes the session map and not
  // the attempts.
  LoginAttempt& attempt = found->second;
  if (!outcome) {
    attempt = LoginAttempt{.status = login_status::Failed{.message = outcome.error().message()},
                           .since = clock.monotonic_now()};
    return outcome;
  }
  std::string token = generate_token();
  const auto now = clock.monotonic_now();
  // The token is copied into the cache here because the Ready status below still needs it. Both
  // changes happen under the caller's lock, so no other holder sees a Ready attempt before its
  // session is cached.
  cache_session(state, token, CachedSession{.identity = *outcome, .created_at = clock.wall_now()});
  attempt = LoginAttempt{.status = login_status::Ready{.session_token = std::move(token)}, .since = now};
  return outcome;
}

boost::asio::awaitable<AuthStateGuard> SharedAuthState::lock() {
  co_return AuthStateGuard(co_await mutex_.lock(), state_);
}

std::string session_row_key(std::string_view token) { return sha256_hex(token); }

Clock::WallTime row_created_at(std::string_view text) {
  // from_chars does not accept a leading "+", so one is removed by hand; "++5" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t seconds = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || error != std::errc() || stop != end) return Clock::WallTime{};
  constexpr auto kLatest = std::chrono::duration_cast<std::chrono::seconds>(Clock::WallTime::duration::max());
  // Checked before the conversion below, where a larger count would overflow the clock's duration.
  if (seconds > static_cast<std::uint64_t>(kLatest.count())) return Clock::WallTime{};
  return Clock::WallTime{} + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

boost::asio::awaitable<Result<std::optional<Identity>>> lookup_session(SessionStore store, std::string token) {
  {
    // The inner scope releases the lock before the storage calls. The cached identity is copied
    // out while the lock is still held, and an expired entry is dropped before the durable row is
    // tried.
    auto state = co_await store.auth->lock();
    if (const CachedSession* hit = state->sessions.find(token)) {
      if (!session_expired(hit->created_at, store.clock->wall_now())) co_return hit->identity;
      state->sessions.erase(token);
    }
  }
  if (!store.durable) co_return std::nullopt;

  const std::string row_key = session_row_key(token);
  auto row = co_await store.durable->find_row(row_key);
  if (!row) co_return std::unexpected(std::move(row.error()));
  if (!row->has_value()) co_return std::nullopt;

  // The row's own creation time is kept, so loading a session into the cache again does not
  // lengthen its life.
  CachedSession session{.identity = std::move((*row)->identity), .created_at = row_created_at((*row)->created_at)};
  if (session_expired(session.created_at, store.clock->wall_now())) {
    // Whatever the delete's outcome, the token is refused; the next lookup tries the delete again.
    static_cast<void>(co_await store.durable->delete_row(row_key));
    co_return std::nullopt;
  }
  Identity identity = session.identity;
  // The lock is taken afresh, so another lookup may have cached the same token meanwhile; insert
  // then simply replaces that entry.
  auto state = co_await store.auth->lock();
  cache_session(*state, std::move(token), std::move(session));
  co_return identity;
}

}  // namespace tandor::relay::auth
