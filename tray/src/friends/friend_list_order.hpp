#pragma once
// Putting a friend list from the relay into the account's own order.

#include <optional>
#include <string>
#include <vector>

#include "tray/src/session/friend.hpp"

namespace tandor::tray {

// Reconciles `order` with the list (ids of former friends and repeats dropped, new friends
// appended in the list's order) and returns the list sorted stably by it. Without an order the
// list is returned as it is and no order is made.
std::vector<Friend> sort_by_custom_order(std::vector<Friend> list, std::optional<std::vector<std::string>>& order);

// The same on a copy of the order, which is then discarded.
std::vector<Friend> ordered_friend_list(std::vector<Friend> list, const std::optional<std::vector<std::string>>& order);

}  // namespace tandor::tray
