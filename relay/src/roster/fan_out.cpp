/*
 * Builds a roster for each viewer that takes one and hands it to that viewer's writer through its
 * slot. The viewers are sorted once, and each roster lists the others in that order. The sorted
 * list points into the map, so the map must not change during the call.
 */
#include "relay/src/roster/fan_out.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tandor::relay {
namespace {

using Entry = std::pair<const std::string, Viewer>;

// The map's own order can shift when it grows, which would make an unchanged roster look new.
// Equal join times are settled by peer id.
std::vector<const Entry*> join_order(const std::unordered_map<std::string, Viewer>& viewers) {
  std::vector<const Entry*> order;
  order.reserve(viewers.size());
  for (const auto& entry : viewers) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    if (a->second.joined_at != b->second.joined_at) return a->second.joined_at < b->second.joined_at;
    return a->first < b->first;
  });
  return order;
}

// Two viewers without an account are never the same one, though their empty ids would compare
// equal.
bool same_account(const Viewer& a, const Viewer& b) {
  return a.account_id && b.account_id && *a.account_id == *b.account_id;
}

std::optional<signal::WatchProfile> shown_profile(const Viewer& viewer) {
  const auto& entry = viewer.roster_entry;
  if (!entry || !entry->display_name || !entry->sharing_profile) return std::nullopt;
  return signal::WatchProfile{.name = *entry->display_name, .avatar = entry->avatar};
}

signal::WatchRoster build_roster(const std::vector<const Entry*>& order, const Entry& self) {
  signal::WatchRoster roster;
  for (const Entry* other : order) {
    // With one account in two seats and a second viewer, each of the two seats sees 1 other, while
    // the second viewer sees 2. A viewer that hides its profile still takes an empty place.
    if (other == &self || same_account(self.second, other->second)) continue;
    roster.others.push_back(shown_profile(other->second));
  }
  // Requires a roster entry; `fan_out_roster` skips viewers without one before it calls this.
  const RosterEntry& own = *self.second.roster_entry;
  roster.can_share_profile = own.display_name.has_value();
  roster.sharing_profile = own.sharing_profile;
  return roster;
}

}  // namespace

void fan_out_roster(const std::unordered_map<std::string, Viewer>& viewers) {
  const auto order = join_order(viewers);
  for (const Entry* viewer : order) {
    const auto& entry = viewer->second.roster_entry;
    if (!entry || !entry->roster_slot) continue;
    std::optional<signal::WatchRoster> roster = build_roster(order, *viewer);
    auto current = entry->roster_slot->subscribe();
    if (current.get() == roster) continue;
    entry->roster_slot->send(std::move(roster));
    nudge_writer(viewer->second.handle);  // the writer sends the slot after what is queued
  }
}

}  // namespace tandor::relay
