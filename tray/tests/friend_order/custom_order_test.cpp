/*
 * Checks how a user's own friend order is changed, stored and applied to a list. reorder_friend
 * edits the visible list and the signed-in account's stored order together, while
 * sort_by_custom_order applies a stored order to a new list and repairs that order on the way. The
 * tests compare ids only, built by people and read back by ids_of. The last test covers the
 * comparison that ranks ids by position.
 */
#include <gtest/gtest.h>

#include "tray/src/friend_order/custom_order.hpp"
#include "tray/src/friends/friend_list_order.hpp"

namespace tandor::tray {
namespace {

std::vector<Friend> people(const std::vector<std::string>& ids) {
  std::vector<Friend> list;
  for (const auto& id : ids) list.push_back({id, "name " + id, std::nullopt});
  return list;
}

std::vector<std::string> ids_of(const std::vector<Friend>& list) {
  std::vector<std::string> ids;
  for (const auto& f : list) ids.push_back(f.id);
  return ids;
}

using Order = std::optional<std::vector<std::string>>;

TEST(ReorderFriend, MovesOntoTheTargetRowAndRewritesTheStoredOrder) {
  struct Case {
    std::vector<std::string> friends;
    Order old_order;
    std::string moving, target;
    bool moved;
    std::vector<std::string> list_after;
    Order order_after;
  };
  // The moved friend takes the index the target had: a dropped on c lands at index 2 and gives b,
  // c, a, d, while d dropped on b lands at index 1 and gives a, d, b, c. Stored ids that are not
  // in the list keep their place, so x, a, b becomes x, b, a. A repeated id is dropped: a, x, a, b
  // ends as b, x, a. Listed friends the stored order lacked are added to it.
  const std::vector<Case> cases = {
      {{"a", "b", "c", "d"}, std::nullopt, "a", "c", true, {"b", "c", "a", "d"}, Order{{"b", "c", "a", "d"}}},
      {{"a", "b", "c", "d"}, std::nullopt, "d", "b", true, {"a", "d", "b", "c"}, Order{{"a", "d", "b", "c"}}},
      {{"a", "b"}, Order{{"x", "a", "b"}}, "b", "a", true, {"b", "a"}, Order{{"x", "b", "a"}}},
      {{"a", "b"}, Order{{"a", "x", "a", "b"}}, "b", "a", true, {"b", "a"}, Order{{"b", "x", "a"}}},
      {{"a", "b", "c"}, Order{{"a"}}, "c", "a", true, {"c", "a", "b"}, Order{{"c", "a", "b"}}},
      {{"a", "b"}, std::nullopt, "a", "a", false, {"a", "b"}, std::nullopt},
      {{"a", "b"}, std::nullopt, "a", "zz", false, {"a", "b"}, std::nullopt},
  };
  const std::optional<Session> session = Session{"tok", "me", "Me", std::nullopt};
  for (const Case& c : cases) {
    auto friends = people(c.friends);
    Preferences preferences;
    // Guarded because indexing creates the account entry, and rows without an old order must start
    // with none.
    if (c.old_order) preferences.friend_accounts["me"].custom_friend_order = c.old_order;
    EXPECT_EQ(reorder_friend(friends, preferences, session, c.moving, c.target), c.moved) << c.moving << "->" << c.target;
    EXPECT_EQ(ids_of(friends), c.list_after) << c.moving << "->" << c.target;
    // Uses find rather than indexing, so looking does not itself create the entry. A missing
    // account and an account without an order both read as nullopt.
    const auto account = preferences.friend_accounts.find("me");
    EXPECT_EQ(account == preferences.friend_accounts.end() ? std::nullopt : account->second.custom_friend_order,
              c.order_after)
        << c.moving << "->" << c.target;
  }
  auto friends = people({"a", "b"});
  Preferences preferences;
  EXPECT_FALSE(reorder_friend(friends, preferences, std::nullopt, "a", "b")) << "signed out";
  EXPECT_TRUE(preferences.friend_accounts.empty());
}

TEST(SortByCustomOrder, ReconcilesTheOrderWithEachNewList) {
  struct Case {
    std::vector<std::string> list;
    Order order;
    std::vector<std::string> sorted;
    Order reconciled;
  };
  // Ids no longer listed and repeats are dropped, and new friends follow in list order, so n2
  // stays ahead of n1. An empty list leaves an order that is present but empty, unlike the nullopt
  // of someone who never reordered.
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, std::nullopt, {"a", "b", "c"}, std::nullopt},
      {{"a", "b", "c"}, Order{{"c", "gone", "a", "c"}}, {"c", "a", "b"}, Order{{"c", "a", "b"}}},
      {{"n2", "a", "n1"}, Order{{"a"}}, {"a", "n2", "n1"}, Order{{"a", "n2", "n1"}}},
      {{}, Order{{"a"}}, {}, Order{std::vector<std::string>{}}},
  };
  for (const Case& c : cases) {
    // The sort rewrites the order it is given, so it works on a copy and the row stays usable for
    // the second check.
    Order order = c.order;
    EXPECT_EQ(ids_of(sort_by_custom_order(people(c.list), order)), c.sorted);
    EXPECT_EQ(order, c.reconciled);
    EXPECT_EQ(ids_of(ordered_friend_list(people(c.list), c.order)), c.sorted) << "the copy sorts the same";
  }
}

TEST(CompareCustomOrder, MissingIdsComeLastAndTie) {
  const PositionMap positions = custom_order_positions({"b", "a"});
  EXPECT_TRUE(compare_custom_order(positions, "b", "a"));
  EXPECT_FALSE(compare_custom_order(positions, "a", "b"));
  EXPECT_TRUE(compare_custom_order(positions, "a", "missing"));
  // False in both directions means neither of two unranked ids goes first. A sort comparison needs
  // this; true both ways would break the strict ordering that standard sorts rely on.
  EXPECT_FALSE(compare_custom_order(positions, "missing", "other"));
  EXPECT_FALSE(compare_custom_order(positions, "other", "missing"));
}

}  // namespace
}  // namespace tandor::tray
