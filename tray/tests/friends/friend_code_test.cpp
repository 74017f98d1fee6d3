#include <gtest/gtest.h>

#include "tray/src/friends/friend_code.hpp"

namespace tandor::tray {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(FriendCode, ParsesAndRefusesByTheFormat) {
  const std::string prefix = "tandor-friend:1:";
  struct Case {
    std::string code;
    std::string id_or_error;  // the id on success, else the error message
    std::string name = "";
  };
  const std::vector<Case> cases = {
      {" \t" + prefix + "42:Ana\n ", "42", "Ana"},
      {prefix + "42:a:b", "42", "a:b"},
      {prefix + "42:  Ana  ", "42", "Ana"},
      {prefix + "18446744073709551615:Ana", "18446744073709551615", "Ana"},
      {prefix + "42:" + repeat("é", 128), "42", repeat("é", 128)},
      {prefix + "42:a\u00a0b", "42", "a\u00a0b"},
      {prefix + "0042:Ana", "invalid Discord id in friend code"},
      {prefix + "+42:Ana", "invalid Discord id in friend code"},
      {prefix + "0:Ana", "invalid Discord id in friend code"},
      {prefix + "18446744073709551616:Ana", "invalid Discord id in friend code"},
      {prefix + " 42:Ana", "invalid Discord id in friend code"},
      {prefix + ":Ana", "invalid Discord id in friend code"},
      {prefix + "42:   ", "invalid name in friend code"},
      {prefix + "42:" + repeat("é", 129), "invalid name in friend code"},
      {prefix + "42:a\tb", "invalid name in friend code"},
      {prefix + "42:a\u0085b", "invalid name in friend code"},
      {prefix + "42:" + repeat("\U0001F600", 128), "friend code is too long"},
      {repeat(" ", 500) + prefix + "42:A", "friend code is too long"},
      {prefix + "42", "copy a personal friend code from Tandor, then try again"},
      {"tandor-friend:2:42:Ana", "copy a personal friend code from Tandor, then try again"},
      {"hello", "copy a personal friend code from Tandor, then try again"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_friend_code(c.code);
    if (!c.name.empty()) {
      ASSERT_TRUE(parsed) << c.code << ": " << parsed.error().full();
      EXPECT_EQ(*parsed, (Friend{c.id_or_error, c.name, std::nullopt})) << c.code;
    } else {
      ASSERT_FALSE(parsed) << c.code;
      EXPECT_EQ(parsed.error().message(), c.id_or_error) << c.code;
    }
  }
  auto cause = parse_friend_code(prefix + "4x2:Ana");
  ASSERT_FALSE(cause);
  EXPECT_EQ(cause.error().full(), "invalid Discord id in friend code: invalid digit found in string");
}

TEST(FriendCode, TheOwnCodeIsOfferedOnlyWhenItReadsBack) {
  auto code = own_friend_code(Session{"tok", "42", "  Ana Lima ", std::nullopt});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "tandor-friend:1:42:Ana Lima");
  EXPECT_EQ(parse_friend_code(*code)->name, "Ana Lima");
  for (const std::string& name : {std::string("   "), std::string(129, 'x'), std::string("a\x01")}) {
    auto refused = own_friend_code(Session{"tok", "42", name, std::nullopt});
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message(), "invalid name in friend code");
  }
}

}  // namespace
}  // namespace tandor::tray
