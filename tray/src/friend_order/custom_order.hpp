#pragma once
// Each account's own order of its friend list: one move at a time, kept in preferences.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tray/src/session/client_session.hpp"
#include "tray/src/session/friend.hpp"
#include "tray/src/session/preferences.hpp"

namespace tandor::tray {

using PositionMap = std::unordered_map<std::string, std::size_t>;

PositionMap custom_order_positions(const std::vector<std::string>& order);

// Whether a comes strictly before b; an id missing from the map comes after every mapped one.
bool compare_custom_order(const PositionMap& positions, std::string_view a, std::string_view b);

// Moves the friend `moving_id` onto the row of `target_id` and rewrites the signed-in account's
// stored order. True when the list changed: the caller then saves preferences and restarts the
// presence long-poll. False changes nothing.
bool reorder_friend(std::vector<Friend>& friends, Preferences& preferences, const std::optional<Session>& session,
                    std::string_view moving_id, std::string_view target_id);

}  // namespace tandor::tray
