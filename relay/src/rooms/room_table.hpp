#pragma once
// The live rooms of one relay process: each host's room, keyed by share code, with its viewers
// keyed by peer id. One lock guards it all; `version` changes with every change so that readers
// can notice one without taking the lock.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/async/exclusive.hpp"
#include "common/clock.hpp"
#include "relay/src/auth/identity.hpp"
#include "relay/src/auth/tokens.hpp"
#include "relay/src/rooms/peer_handle.hpp"

namespace tandor::relay {

inline constexpr std::size_t kMaxViewersPerRoom = 16;

struct RosterEntry {
  std::optional<std::string> display_name{};
  std::optional<std::string> avatar_url{};  // only a URL that may be downloaded
  std::optional<Clock::MonotonicTime> last_avatar_attempt{};
  RosterSlot roster_slot{};
  std::shared_ptr<const std::string> avatar{};
  bool sharing_profile = false;
};

struct Viewer {
  std::optional<std::string> account_id{};
  std::optional<RosterEntry> roster_entry{};
  Clock::MonotonicTime joined_at{};
  PeerHandle handle{};
};

struct Room {
  std::vector<std::string> visible_to{};
  std::string diagnostic_session{};
  std::optional<std::string> host_name{};
  std::optional<std::string> host_id{};
  std::optional<std::string> host_avatar{};
  std::unordered_map<std::string, Viewer> viewers{};
  PeerHandle host{};
};

using Rooms = std::unordered_map<std::string, Room>;

// A connection's role once `host` or `join` succeeded; no peer id means it hosts `code`.
struct Membership {
  std::string code{};
  std::optional<std::string> peer_id{};
};

// The table as a section of RoomTable::with_lock sees it.
class RoomGuard {
 public:
  RoomGuard(Rooms& rooms, std::atomic<std::uint64_t>& version) : rooms_(&rooms), version_(&version) {}
  Rooms& rooms() const { return *rooms_; }
  // Every section that may change the table calls this first, found or not.
  void bump_version() const { version_->fetch_add(1); }
  std::uint64_t version() const { return version_->load(); }

 private:
  Rooms* rooms_;
  std::atomic<std::uint64_t>* version_;
};

class RoomTable {
 public:
  // Runs `section(guard)` with the table to itself, sections served in arrival order. A section
  // never waits: it only runs table operations, offers messages and records usage.
  template <class Section>
  auto with_lock(Section section) -> boost::asio::awaitable<std::invoke_result_t<Section&, RoomGuard&>> {
    auto guarded = [this, section = std::move(section)](Rooms& rooms) mutable {
      RoomGuard guard(rooms, version_);
      return section(guard);
    };
    return rooms_.run(std::move(guarded));
  }
  // The same section run at once when the table is free; nothing, and the section not run, when
  // another section holds or waits for it. For work that can wait its turn otherwise.
  template <class Section, class Executor>
  auto try_with_lock(Section section, const Executor& executor) {
    auto guarded = [this, &section](Rooms& rooms) {
      RoomGuard guard(rooms, version_);
      return section(guard);
    };
    return rooms_.try_run(guarded, executor);
  }
  std::uint64_t version() const { return version_.load(); }

 private:
  async::Exclusive<Rooms> rooms_;
  std::atomic<std::uint64_t> version_{0};
};

// Trims Unicode white space and upper-cases a-z; nothing else, so "abc def" never matches "ABC-DEF".
std::string normalize_share_code(std::string_view typed);

// 8 lowercase hex digits of a random 32-bit value.
std::string draw_peer_id(const auth::WordSource& next_word);
// 32 lowercase hex digits of a random 128-bit value.
std::string draw_diagnostic_session(const auth::WordSource& next_word);

Room* find_room(Rooms& rooms, const std::string& code);

struct OpenedRoom {
  std::string code{};
  std::string diagnostic_session{};
};

// Under the lock. Stores the new room under a fresh code.
OpenedRoom open_room(Rooms& rooms, PeerHandle host, const std::optional<auth::Identity>& identity,
                     std::vector<std::string> visible_to, std::string diagnostic_session);

bool room_is_full(const Room& room);

// A peer id no viewer of `room` holds.
std::string draw_free_peer_id(const Room& room, const auth::WordSource& next_word);

}  // namespace tandor::relay
