#pragma once
// Where the friends graph lives: entities of the relay's table when it has one, otherwise the
// relay's memory, where a version per pair stands in for the table's ETag. Both modes answer the
// same operations the same way.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/async/mutex.hpp"
#include "common/async/select.hpp"
#include "common/async/semaphore.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"
#include "relay/src/friends/friendship_table.hpp"
#include "relay/src/friends/records.hpp"
#include "relay/src/friends/social_error.hpp"

namespace tandor::relay::friends {

inline constexpr std::size_t kProfileCapacity = 4096;
inline constexpr std::size_t kRelationshipCapacity = 65536;
inline constexpr std::size_t kWindowCapacity = 4096;
inline constexpr std::chrono::seconds kWindowLength{60};

inline constexpr const char* kFriendshipPartition = "friendship";
inline constexpr const char* kProfilePartition = "profile";

// A fixed window: it opens with an account's first counted request and lasts kWindowLength.
struct RateWindow {
  Clock::MonotonicTime start{};
  std::uint32_t count = 0;
};

using RateWindows = std::unordered_map<std::string, RateWindow>;

// Counts one request of `id` in its window. False, counting nothing, when the window already holds
// `budget` requests, or when kWindowCapacity other accounts hold live windows. Windows that have
// run their length are dropped first.
bool count_in_window(RateWindows& windows, const std::string& id, Clock::MonotonicTime now, std::uint32_t budget);

struct StoredRelationship {
  Relationship relationship{};
  std::uint64_t version = 0;  // its decimal text is the pair's ETag in memory
};

struct SocialMemory {
  std::unordered_map<std::string, Identity> profiles{};                 // both modes; the whole store in memory
  std::unordered_map<std::string, StoredRelationship> relationships{};  // memory mode only
  RateWindows action_windows{};                                         // friend actions
  RateWindows request_windows{};                                        // friends listings and presence polls
};

// The SocialMemory, reachable only while its lock is held.
class SocialMemoryGuard {
 public:
  SocialMemory& operator*() const { return *memory_; }
  SocialMemory* operator->() const { return memory_; }

 private:
  friend class SharedSocialMemory;
  SocialMemoryGuard(async::MutexGuard guard, SocialMemory& memory) : guard_(std::move(guard)), memory_(&memory) {}

  async::MutexGuard guard_;
  SocialMemory* memory_;
};

// Held briefly for in-memory work, never across a table request, and never while waiting for the
// friend write lock.
class SharedSocialMemory {
 public:
  boost::asio::awaitable<SocialMemoryGuard> lock();

 private:
  async::Mutex mutex_;
  SocialMemory memory_;
};

// What friend operations need of the relay state; copies share everything.
struct SocialStore {
  std::shared_ptr<FriendshipTable> table{};  // null: the graph lives in memory only
  std::shared_ptr<SharedSocialMemory> memory{};
  std::shared_ptr<async::Semaphore> friend_write_lock{};  // one permit: friend actions take turns
  const Clock* clock = &system_clock();
  async::Duration write_lock_wait = std::chrono::seconds(2);
  async::Duration query_deadline = std::chrono::seconds(20);
};

// A pair's record and the ETag that a write must hold to replace exactly this version.
struct FriendshipRecord {
  Relationship relationship{};
  std::string etag{};
  friend bool operator==(const FriendshipRecord&, const FriendshipRecord&) = default;
};

enum class WriteOutcome : std::uint8_t { Written, ConcurrencyFailure };

// Tab and the bytes 32 to 126: what a header value read from the table may hold.
bool is_header_text(std::string_view value);

struct EntityRead {
  std::string etag{};
  json::Value value{};
};

// One entity with its ETag, or nothing on 404.
boost::asio::awaitable<Result<std::optional<EntityRead>>> read_etag(std::shared_ptr<FriendshipTable> table,
                                                                    std::string partition_key, std::string row_key);

// The Relationship held as text in the entity's "Data".
Result<Relationship> parse_social_entity(const json::Value& entity);

// The entity bodies, properties in their stored order.
std::string friendship_entity_json(const std::string& row_key, const Relationship& relationship);
std::string profile_entity_json(const Identity& identity);

boost::asio::awaitable<SocialResult<std::optional<FriendshipRecord>>> read_friendship(SocialStore store,
                                                                                      std::string row_key);

// Writes over the version `held_etag` names, or creates the record when none is held. Another
// writer having come first is a ConcurrencyFailure, not an error.
boost::asio::awaitable<SocialResult<WriteOutcome>> write_friendship(SocialStore store, std::string row_key,
                                                                    Relationship relationship,
                                                                    std::optional<std::string> held_etag);

// The account's published Identity; NotFound when it never used the friends API.
boost::asio::awaitable<SocialResult<Identity>> read_profile(SocialStore store, std::string account_id);

// Publishes the caller's current name and avatar; writes nothing when the cache already has them.
boost::asio::awaitable<SocialResult<void>> save_profile(SocialStore store, Identity caller);

}  // namespace tandor::relay::friends
