#pragma once
// Which account each session token belongs to, and for how long. The in-memory cache answers a
// known token without I/O; a durable copy, when the relay has one, lets sessions outlive a restart.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "common/async/mutex.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "relay/src/auth/identity.hpp"

namespace tandor::relay::auth {

inline constexpr std::size_t kSessionCacheCapacity = 4096;
inline constexpr std::chrono::seconds kSessionLifetime{2'592'000};  // 30 days

struct CachedSession {
  Identity identity{};
  Clock::WallTime created_at{};  // lookups never refresh it: a session ends 30 days after sign-in
};

// A creation time later than `now` (the clock was set back) counts as live.
bool session_expired(Clock::WallTime created_at, Clock::WallTime now);

// Tokens compare as exact bytes. Nothing sweeps expired entries: a lookup removes the one it
// finds, and a full cache makes room by dropping its oldest session.
class SessionCache {
 public:
  // Storing a token that is already present replaces it and evicts nothing else.
  void insert(std::string token, CachedSession session);
  const CachedSession* find(const std::string& token) const;
  void erase(const std::string& token);
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, CachedSession> entries_;
};

// --- Browser sign-in attempts -------------------------------------------------------------------

// Counted from the attempt's last status change.
inline constexpr std::chrono::seconds kLoginAttemptLifetime{600};

namespace login_status {
struct Waiting {};     // the user has not come back from Discord yet
struct Exchanging {};  // the callback is exchanging the code with Discord
struct Ready {
  std::string session_token{};  // its Identity lives in the session cache
};
struct Failed {
  std::string message{};
};
}  // namespace login_status

using LoginStatus =
    std::variant<login_status::Waiting, login_status::Exchanging, login_status::Ready, login_status::Failed>;

struct LoginAttempt {
  LoginStatus status{};
  Clock::MonotonicTime since{};  // when it entered its current status
};

// True once `kLoginAttemptLifetime` has passed since `since`; never while the clock reads earlier.
bool login_attempt_expired(const LoginAttempt& attempt, Clock::MonotonicTime now);

struct AuthState {
  SessionCache sessions{};
  std::unordered_map<std::string, LoginAttempt> attempts{};  // by sign-in state token
  std::optional<Clock::MonotonicTime> last_attempt_sweep{};
};

void cache_session(AuthState& state, std::string token, CachedSession session);

// The attempt operations below run with the AuthState lock held and never wait.

// Drops the attempt under `state_token` when it has expired at `now`; no other attempt is looked at.
void expire_login_attempt(AuthState& state, const std::string& state_token, Clock::MonotonicTime now);

// A full table makes room for a new attempt by dropping the one that has waited longest for its
// user to come back from Discord. False when no attempt is waiting: those under way stay.
bool drop_oldest_waiting_attempt(AuthState& state);

// Removes the attempt and hands it back.
std::optional<LoginAttempt> remove_login_attempt(AuthState& state, const std::string& state_token);

// Settles an Exchanging attempt with the code exchange's outcome: an error makes it Failed with the
// outermost message alone; an Identity gets a new session token, cached, and the attempt Ready.
// Fails "login attempt expired", dropping the outcome, when no Exchanging attempt is there.
Result<Identity> take_login_attempt(AuthState& state, const std::string& state_token, Result<Identity> outcome,
                                    const Clock& clock);

// The AuthState, reachable only while its lock is held.
class AuthStateGuard {
 public:
  AuthState& operator*() const { return *state_; }
  AuthState* operator->() const { return state_; }

 private:
  friend class SharedAuthState;
  AuthStateGuard(async::MutexGuard guard, AuthState& state) : guard_(std::move(guard)), state_(&state) {}

  async::MutexGuard guard_;
  AuthState* state_;
};

// One AuthState for every handler of the relay. Its lock is held for in-memory work only, never
// across a request to Discord or to storage.
class SharedAuthState {
 public:
  boost::asio::awaitable<AuthStateGuard> lock();

 private:
  async::Mutex mutex_;
  AuthState state_;
};

// The lowercase hex SHA-256 of the token: durable records never hold a token in the clear.
std::string session_row_key(std::string_view token);

struct SessionRow {
  Identity identity{};
  std::string created_at{};  // whole seconds since 1970 as stored, not yet read
};

// Text that is not an unsigned decimal (a leading "+" allowed), or a count no time point can hold,
// reads as 1970, so the row counts as expired.
Clock::WallTime row_created_at(std::string_view text);

// The durable copy of the sessions, keyed by session_row_key; it never sees a token.
class DurableSessions {
 public:
  virtual ~DurableSessions() = default;
  // Nothing when no row has the key.
  virtual boost::asio::awaitable<Result<std::optional<SessionRow>>> find_row(std::string row_key) = 0;
  // Succeeds when the row is gone already.
  virtual boost::asio::awaitable<Status> delete_row(std::string row_key) = 0;
  // Creates the row or replaces the one under the key.
  virtual boost::asio::awaitable<Status> save_row(std::string row_key, SessionRow row) = 0;
};

// What session lookups need of the relay state; copies share everything.
struct SessionStore {
  std::shared_ptr<SharedAuthState> auth{};
  const Clock* clock = &system_clock();
  std::shared_ptr<DurableSessions> durable{};  // null: sessions live in memory only
};

// The token's account, or nothing when no live session has it. Fails only when the durable copy
// does, and then leaves the cache as it was.
boost::asio::awaitable<Result<std::optional<Identity>>> lookup_session(SessionStore store, std::string token);

}  // namespace tandor::relay::auth
