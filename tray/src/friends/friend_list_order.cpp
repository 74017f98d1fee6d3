/*
 * Brings a saved order of ids in line with a friend list and sorts the list by it.
 * sort_by_custom_order changes the caller's order as well; ordered_friend_list leaves it alone.
 */
#include "tray/src/friends/friend_list_order.hpp"

#include <algorithm>
#include <unordered_set>

#include "tray/src/friend_order/custom_order.hpp"

namespace tandor::tray {

std::vector<Friend> sort_by_custom_order(std::vector<Friend> list, std::optional<std::vector<std::string>>& order) {
  if (!order) return list;
  std::unordered_set<std::string> ids;
  for (const Friend& f : list) ids.insert(f.id);
  std::unordered_set<std::string> kept;
  std::vector<std::string> reconciled;
  for (std::string& id : *order) {
    // Order c, x, a, c with list a, b, c keeps c and a here: x is no friend and the second c is a
    // repeat. The loop below then adds b, giving c, a, b.
    if (ids.contains(id) && kept.insert(id).second) reconciled.push_back(std::move(id));
  }
  for (const Friend& f : list) {
    if (kept.insert(f.id).second) reconciled.push_back(f.id);
  }
  *order = std::move(reconciled);
  const PositionMap positions = custom_order_positions(*order);
  std::stable_sort(list.begin(), list.end(),
                   [&](const Friend& a, const Friend& b) { return compare_custom_order(positions, a.id, b.id); });
  return list;
}

std::vector<Friend> ordered_friend_list(std::vector<Friend> list, const std::optional<std::vector<std::string>>& order) {
  auto copy = order;
  return sort_by_custom_order(std::move(list), copy);
}

}  // namespace tandor::tray
