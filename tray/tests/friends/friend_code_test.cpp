/*
 * Checks the text format in which friends exchange their id and name, and the actions built on it.
 * parse_friend_code turns pasted text into a Friend or an error, and own_friend_code produces a
 * code that the parser accepts. The copy action wraps the user's own code in clipboard text and a
 * notice. The add action parses a pasted code, refuses known people and puts new ones at the front
 * of people_seen. The last test makes sure the friend texts are translated.
 */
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
    // Left empty in the rows that must fail; the loop uses this to choose which outcome to check.
    std::string name = "";
  };
  // Only the first colon after the id separates, so a:b is a whole name. Ids are unsigned 64-bit
  // numbers: 18446744073709551615 is the largest and one more is refused, as are zero, a sign or
  // leading zeros. Names are limited to 128 characters, not bytes, since 128 two-byte é pass. The
  // whole text has its own limit: 128 four-byte emoji make 16 + 3 + 512 = 531 bytes. It is
  // measured before trimming, or the 500 leading spaces would not matter.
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
      // message() holds only the outer text; the cause behind it appears in full(), as the check
      // after the loop shows.
      EXPECT_EQ(parsed.error().message(), c.id_or_error) << c.code;
    }
  }
  // The letter inside the id makes the number parser fail, and its reason must follow the outer
  // message after a colon.
  auto cause = parse_friend_code(prefix + "4x2:Ana");
  ASSERT_FALSE(cause);
  EXPECT_EQ(cause.error().full(), "invalid Discord id in friend code: invalid digit found in string");
}

TEST(FriendCode, TheOwnCodeIsOfferedOnlyWhenItReadsBack) {
  auto code = own_friend_code(Session{"tok", "42", "  Ana Lima ", std::nullopt});
  ASSERT_TRUE(code);
  // The name is trimmed before it goes into the code, so parsing the code gives back the same
  // name.
  EXPECT_EQ(*code, "tandor-friend:1:42:Ana Lima");
  EXPECT_EQ(parse_friend_code(*code)->name, "Ana Lima");
  // One name for each rule of the parser: blank after trimming, one character over the limit, and
  // a control character. A code that friends could not read is refused here instead of being
  // handed out.
  for (const std::string& name : {std::string("   "), std::string(129, 'x'), std::string("a\x01")}) {
    auto refused = own_friend_code(Session{"tok", "42", name, std::nullopt});
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message(), "invalid name in friend code");
  }
}

}  // namespace
}  // namespace tandor::tray

#include "tray/src/friends/friend_code_actions.hpp"

namespace tandor::tray {
namespace {

TEST(FriendCodeActions, CopyOffersTheOwnCodeOrSaysWhyNot) {
  // The spaces around the name are trimmed here too, and a successful copy also hides the help
  // card.
  const CopyCodeEffects copied = copy_my_friend_code(Session{"t", "42", " Ana ", std::nullopt}, Language::English);
  EXPECT_EQ(copied.clipboard_text, "tandor-friend:1:42:Ana");
  EXPECT_TRUE(copied.hide_help_card);
  EXPECT_EQ(copied.notice.kind, NoticeKind::Success);

  // A blank name leaves the clipboard text empty, and the reason from the code builder is inserted
  // into the notice.
  const CopyCodeEffects bad = copy_my_friend_code(Session{"t", "42", "  ", std::nullopt}, Language::English);
  EXPECT_FALSE(bad.clipboard_text);
  EXPECT_EQ(bad.notice, (FriendsNotice{NoticeKind::Error, "Could not copy friend code: invalid name in friend code"}));
  EXPECT_EQ(copy_my_friend_code(std::nullopt, Language::BrazilianPortuguese).notice.text,
            "Entre com Discord para compartilhar seu código de amigo.");
}

TEST(FriendCodeActions, APastedCodeBecomesTheFirstSuggestionUnlessKnown) {
  const std::optional<Session> me = Session{"t", "1", "Me", std::nullopt};
  FriendsState state;
  state.friends = {{"2", "Bo", std::nullopt}};
  state.friend_lists.outgoing = {{"3", "Cy", std::nullopt, "r"}};
  // Fills the list to 100 people with ids 100 to 199, then gives the one at index 50 the id 9, so
  // a later code can match someone already seen.
  for (int i = 0; i < 100; ++i) state.people_seen.push_back({std::to_string(100 + i), "P", std::nullopt});
  state.people_seen[50].id = "9";

  // Text that is no friend code at all brings up the help card.
  EXPECT_TRUE(add_friend_from_code(state, me, Language::English, "hello").show_help_card);
  EXPECT_EQ(add_friend_from_code(state, me, Language::English, "tandor-friend:1:1:Me").notice->text,
            "That is your own friend code.");
  // The notice uses the name from the pasted code, although the same id is stored as Bo.
  EXPECT_EQ(add_friend_from_code(state, me, Language::English, "tandor-friend:1:2:Whoever").notice->text,
            "Whoever is already a friend.");
  // Cy is in the outgoing list, so the effect points to the Requests tab, where the pending
  // request can be handled.
  const AddFriendEffects pending = add_friend_from_code(state, me, Language::English, "tandor-friend:1:3:Cy");
  EXPECT_EQ(pending.tab, HomeTabChoice::Requests);
  // Id 9 would be accepted with a session, as the later call shows, so only the missing sign-in
  // stops it here.
  EXPECT_EQ(add_friend_from_code(state, std::nullopt, Language::English, "tandor-friend:1:9:N").notice->text,
            "Sign in with Discord to add friends.");
  ASSERT_EQ(state.people_seen.size(), 100u) << "nothing was added so far";

  // Id 9 is already at index 50. The old entry is removed and a new one with the pasted name goes
  // to the front, so the size stays 100 and the id appears once.
  const AddFriendEffects added = add_friend_from_code(state, me, Language::English, " tandor-friend:1:9:Nine ");
  EXPECT_EQ(added.tab, HomeTabChoice::Friends);
  EXPECT_FALSE(added.notice);
  ASSERT_EQ(state.people_seen.size(), 100u);
  EXPECT_EQ(state.people_seen.front(), (Friend{"9", "Nine", std::nullopt}));
  EXPECT_EQ(std::count_if(state.people_seen.begin(), state.people_seen.end(), [](const Friend& f) { return f.id == "9"; }),
            1);

  // Id 77 is new, so putting it in front would make 101 entries; the list is cut back to 100.
  const AddFriendEffects another = add_friend_from_code(state, me, Language::English, "tandor-friend:1:77:New");
  EXPECT_EQ(another.tab, HomeTabChoice::Friends);
  EXPECT_EQ(state.people_seen.front().id, "77");
  EXPECT_EQ(state.people_seen.size(), 100u) << "the last one is dropped";
}

TEST(FriendTexts, EveryFriendTextHasItsTranslation) {
  // The English text is itself the lookup key, so each entry has to match character for character,
  // including the {} placeholders. Getting the same text back for Portuguese counts as a missing
  // translation.
  for (std::string_view english :
       {"Sign in with Discord to manage friends.", "That is your own account.", "You are already friends.",
        "They already sent you a request. Accept it in Requests.", "Your friend request is already pending.",
        "Wait for friends to sync, then try again.", "A friend change is being saved. Please wait.",
        "Friend request sent. They can accept it in Requests.",
        "Friend request accepted. You are now on each other's friend lists.", "Friend request declined.",
        "Friend request cancelled.", "Friend removed from both friend lists.", "Friend change failed: {}",
        "New friend request. Open Requests on Home to respond.",
        "Your session expired. Sign in with Discord to reconnect.", "Sign in with Discord to share your friend code.",
        "Could not copy friend code: {}", "Friend code copied. Send it to your friend so they can add you.",
        "Sign in with Discord to add friends.", "That is your own friend code.", "{} is already a friend.",
        "There is already a pending request. Open it here to respond or cancel."}) {
    EXPECT_NE(localized(Language::BrazilianPortuguese, english), english) << english;
  }
}

}  // namespace
}  // namespace tandor::tray
