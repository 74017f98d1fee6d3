#pragma once
// What the root view shows, reduced so that two captures per pump tick tell whether a redraw is
// needed: small values copied, the friend list with its presence and the relay's friend lists
// reduced to digests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.hpp"
#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/src/friends/friends_state.hpp"
#include "tray/src/presence/presence_poll.hpp"

namespace tandor::tray {

// The values the shell's model gives as they are shown; the capture copies them.
struct ShownValues {
  std::string update_status;
  std::optional<std::string> account_name;
  std::optional<std::string> share_code;
  std::optional<std::string> suggestion_id;
  std::optional<std::pair<std::string, std::uint8_t>> notice;
  std::uint64_t viewer_count = 0;
  std::uint64_t viewer_window_count = 0;
  std::uint64_t source_count = 0;
  std::uint64_t thumbnail_count = 0;
  std::uint64_t troubleshoot_revision = 0;
  bool signing_in = false;
  bool own_avatar_loaded = false;
  bool hosting = false;
  bool picker_busy = false;
  bool picker_loading = false;
  bool source_picture_loaded = false;
  bool troubleshoot_running = false;
  std::uint8_t language = 0;
  std::uint8_t screen = 0;

  friend bool operator==(const ShownValues&, const ShownValues&) = default;
};

struct FingerprintSource {
  ShownValues shown;
  std::optional<Clock::MonotonicTime> share_code_copied_at;
};

struct ViewFingerprint {
  ShownValues shown;
  std::optional<std::string> menu_friend_id;  // only while its friend is listed
  std::optional<presence::PresenceError> presence_error;
  std::uint64_t friends_digest = 0;
  std::uint64_t avatar_count = 0;
  std::uint64_t friend_lists_digest = 0;
  bool share_code_copied = false;  // less than 2 s ago

  friend bool operator==(const ViewFingerprint&, const ViewFingerprint&) = default;
};

inline constexpr std::chrono::seconds kShareCodeCopiedFor{2};

std::uint64_t friends_digest(const FriendsState& friends);
std::uint64_t friend_lists_digest(const FriendsState& friends);

ViewFingerprint capture_view_fingerprint(const FingerprintSource& source, const FriendsState& friends,
                                         const std::optional<FriendMenu>& menu,
                                         const std::optional<presence::PresenceError>& presence_error,
                                         const Clock& clock);

}  // namespace tandor::tray
