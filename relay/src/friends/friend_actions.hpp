#pragma once
// One friend action of a signed-in account: who may do what in which state of the pair, checked
// against the revision the client saw, rate-limited, and written under optimistic concurrency.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "relay/src/friends/records.hpp"
#include "relay/src/friends/social_error.hpp"
#include "relay/src/friends/social_store.hpp"

namespace tandor::relay::friends {

// Each value but Request equals the RelationshipState it leads to.
enum class ChangeAction : std::uint8_t { Request, Accept, Decline, Cancel, Remove };

std::string_view action_name(ChangeAction action);

// The exact lower-case name, or the unknown-variant text listing the five names.
std::expected<ChangeAction, std::string> parse_friend_action(std::string_view name);

struct Change {
  ChangeAction action = ChangeAction::Request;
  std::string target_id{};                // as received; the action validates it
  std::optional<std::string> revision{};  // the pair's revision the client last saw
  friend bool operator==(const Change&, const Change&) = default;
};

inline constexpr std::uint32_t kActionBudget = 30;  // per account and window
inline constexpr std::uint32_t kWriteAttempts = 4;
inline constexpr std::size_t kActiveRelationshipLimit = 255;  // pending or accepted, per account

// Success means the pair now stands as the action asked, written now or already so.
boost::asio::awaitable<SocialResult<void>> apply_friend_action(SocialStore store, Identity caller, Change change);

}  // namespace tandor::relay::friends
