/*
 * Checks how remember_profile merges one record into a list of friends: a known id is overwritten
 * where it stands, and a new id goes to the end, which may push out the first entry.
 */
#include <gtest/gtest.h>

#include "tray/src/session/remember_profile.hpp"

namespace tandor::tray {
namespace {

// Ids run from "0" to count - 1 and match their positions, so list[3] holds id "3".
std::vector<Friend> numbered(int count) {
  std::vector<Friend> list;
  for (int i = 0; i < count; ++i) list.push_back({std::to_string(i), "n" + std::to_string(i), std::nullopt});
  return list;
}

TEST(RememberProfile, UpdatesInPlaceAppendsAndDropsTheOldestOnlyAtExactlyAHundred) {
  std::vector<Friend> list;
  remember_profile(list, {"7", "Ana", "https://a"});
  EXPECT_EQ(list, (std::vector<Friend>{{"7", "Ana", "https://a"}}));

  list = numbered(5);
  remember_profile(list, {"3", "Renamed", std::nullopt});
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[3], (Friend{"3", "Renamed", std::nullopt}));

  list = numbered(5);
  list[2].avatar_url = "https://old";
  remember_profile(list, {"2", "n2", std::nullopt});
  EXPECT_FALSE(list[2].avatar_url) << "an absent avatar in the new record clears the stored one";

  list = {{"ab", "x", std::nullopt}};
  remember_profile(list, {"AB", "y", std::nullopt});
  EXPECT_EQ(list.size(), 2u) << "ids differing in case are different people";

  // At 100 entries, id "0" leaves as "new" arrives, so the size stays at 100.
  list = numbered(100);
  remember_profile(list, {"new", "N", std::nullopt});
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().id, "1");
  EXPECT_EQ(list.back().id, "new");

  // A list already past the limit is not trimmed: 103 entries become 104 and id "0" stays.
  list = numbered(103);
  remember_profile(list, {"new", "N", std::nullopt});
  EXPECT_EQ(list.size(), 104u);
  EXPECT_EQ(list.front().id, "0");
}

}  // namespace
}  // namespace tandor::tray
