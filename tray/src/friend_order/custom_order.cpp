/*
 * Keeps an account's hand-made friend order. `reorder_friend` moves one entry in the live list and
 * then has `rewrite_order` merge the new sequence into the stored one. For sorting,
 * `custom_order_positions` turns a stored order into a map that `compare_custom_order` reads.
 */
#include "tray/src/friend_order/custom_order.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tandor::tray {
namespace {

// Unknown ids get the largest position. Two of them compare equal, so neither comes before the
// other, as a sort's comparison requires.
std::size_t position_of(const PositionMap& positions, std::string_view id) {
  auto found = positions.find(std::string(id));
  return found == positions.end() ? std::numeric_limits<std::size_t>::max() : found->second;
}

// Current friends take the slots they had, in their new order; ids of people who are no longer
// friends stay where they were until the friend sync prunes them.
std::vector<std::string> rewrite_order(const std::optional<std::vector<std::string>>& old_order,
                                       const std::vector<std::string>& ids) {
  // Without a stored order the current list becomes the order as it stands.
  if (!old_order) return ids;
  const std::unordered_set<std::string> current(ids.begin(), ids.end());
  std::unordered_set<std::string> met;
  std::vector<std::string> order;
  std::size_t next = 0;
  for (const std::string& id : *old_order) {
    // A repeated id counts only at its first place, so a duplicate can't take up a second slot.
    if (!met.insert(id).second) continue;
    if (!current.contains(id)) {
      order.push_back(id);
    } else if (next < ids.size()) {
      order.push_back(ids[next++]);
    }
  }
  // Friends that found no slot go to the end: old order a, x, b with current ids b, n, a, where x
  // is no longer a friend, gives b, x, n, a.
  order.insert(order.end(), ids.begin() + static_cast<std::ptrdiff_t>(next), ids.end());
  return order;
}

}  // namespace

PositionMap custom_order_positions(const std::vector<std::string>& order) {
  PositionMap positions;
  // `emplace` keeps the first position of a repeated id.
  for (std::size_t i = 0; i < order.size(); ++i) positions.emplace(order[i], i);
  return positions;
}

bool compare_custom_order(const PositionMap& positions, std::string_view a, std::string_view b) {
  return position_of(positions, a) < position_of(positions, b);
}

bool reorder_friend(std::vector<Friend>& friends, Preferences& preferences, const std::optional<Session>& session,
                    std::string_view moving_id, std::string_view target_id) {
  if (!session) return false;
  std::optional<std::vector<std::string>> old_order;
  if (auto account = preferences.friend_accounts.find(session->id); account != preferences.friend_accounts.end()) {
    old_order = account->second.custom_friend_order;
  }
  if (moving_id == target_id) return false;
  auto index_of = [&](std::string_view id) {
    return std::find_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.id == id; }) - friends.begin();
  };
  const auto i = index_of(moving_id);
  const auto j = index_of(target_id);
  const auto size = static_cast<std::ptrdiff_t>(friends.size());
  if (i == size || j == size) return false;
  Friend moved = std::move(friends[static_cast<std::size_t>(i)]);
  friends.erase(friends.begin() + i);
  // `j` was taken before the erase, so the friend lands on the target's old row in both
  // directions. In a, b, c, d, moving a onto c gives b, c, a, d, and moving d onto b gives a, d,
  // b, c. Since `j` is at most size - 1, it is still a valid insert position after the erase.
  friends.insert(friends.begin() + j, std::move(moved));

  std::vector<std::string> ids;
  for (const Friend& f : friends) ids.push_back(f.id);
  // Creates the account's record if it has none yet.
  preferences.friend_accounts[session->id].custom_friend_order = rewrite_order(old_order, ids);
  return true;
}

}  // namespace tandor::tray
