/*
 * Covers preferences first as text and then as a file. The text tests pass JSON through
 * read_preferences and write_preferences to settle which values are accepted, clamped or refused
 * and how the result is laid out. The file tests run load_preferences and save_preferences in a
 * temporary APPDATA folder, with a clock the test controls. They follow a first start, a damaged
 * file and a failed replace, checking both the returned values and what is left on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/clock.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/session/preferences.hpp"
#include "tray/src/session/preferences_file.hpp"

namespace tandor::tray {
namespace {

// The exact layout matters, since a test compares it byte for byte: two-space indents, empty lists
// on one line, this key order and no newline at the end.
const std::string kExample = R"({
  "quality": 1,
  "fps": 60,
  "own_codes": [
    "ABC-234"
  ],
  "friends": [],
  "friend_accounts": {
    "1001": {
      "friends": [
        {
          "id": "1002",
          "name": "Night Owl",
          "avatar_url": null
        }
      ],
      "suggestions": [],
      "muted_stream_alert_friend_ids": [],
      "custom_friend_order": [
        "1002"
      ]
    }
  },
  "audio_haptics": true,
  "locale": "en"
})";

TEST(PreferencesText, TheExampleRoundTripsByteForByte) {
  auto read = read_preferences(kExample);
  ASSERT_TRUE(read) << read.error().full();
  EXPECT_EQ(read->own_codes, std::vector<std::string>{"ABC-234"});
  EXPECT_EQ(read->friend_accounts.at("1001").friends.at(0).name, "Night Owl");
  EXPECT_EQ(write_preferences(*read), kExample);
}

// Out-of-range numbers are not all treated alike: fps 30 reads as 60 and quality 7 as 3, while -1
// is an error for both. Null is accepted for fps and locale but refused for quality.
TEST(PreferencesText, ReadingRules) {
  struct Case {
    std::string text;
    bool ok;
    std::string expect;  // on success a check name, on failure a part of the message
  };
  const std::vector<Case> cases = {
      {"{}", true, "defaults"},
      {R"({"fps":120})", true, "fps 120"},
      {R"({"fps":30})", true, "fps 60"},
      {R"({"fps":null})", true, "fps 60"},
      {R"({"fps":-1})", false, "-1"},
      {R"({"fps":60.5})", false, "60.5"},
      {R"({"quality":7})", true, "quality 3"},
      {R"({"quality":-1})", false, "-1"},
      {R"({"quality":null})", false, "null"},
      {R"({"locale":"pt-BR"})", true, "portuguese"},
      {R"({"locale":null})", true, "system language"},
      {R"({"locale":"pt"})", false, "unknown variant `pt`"},
      {R"({"locale":"fr"})", false, "unknown variant `fr`"},
      {R"({"unknown":{"deep":[1,2]},"audio_haptics":false})", true, "sounds off"},
      {R"({"friends":[{"id":"1"}]})", false, "missing field `name`"},
      {R"({"friends":[{"id":"1","name":"A"}]})", true, "friend without avatar"},
      {R"({"friends":[7]})", false, "struct Friend"},
      {R"({"friend_accounts":{"9":{}}})", true, "empty account"},
      {R"({"friend_accounts":{"9":{"custom_friend_order":null}}})", true, "empty account"},
      {R"({"friend_accounts":{"9":7}})", false, "struct AccountFriends"},
      {R"({"friend_accounts":{"9":{"friends":[]},"9":{"suggestions":[{"id":"2","name":"B"}]}}})", true, "later record"},
      {R"({"fps":60,"fps":60})", false, "duplicate field `fps`"},
      {R"([])", false, "struct Preferences"},
      {"", false, "EOF"},
      {R"({"quality":1)", false, "EOF"},
      {R"({} x)", false, "trailing"},
  };
  for (const Case& c : cases) {
    auto read = read_preferences(c.text);
    // The error is only asked for when reading failed, as a successful result has none to show.
    ASSERT_EQ(read.has_value(), c.ok) << c.text << (read ? "" : ": " + read.error().full());
    if (!c.ok) {
      // Only a fragment is matched, because the full text also carries context around the reader's
      // message.
      EXPECT_NE(read.error().full().find(c.expect), std::string::npos) << c.text << ": " << read.error().full();
      continue;
    }
    const Preferences& p = *read;
    if (c.expect == "defaults") {
      EXPECT_EQ(p, Preferences{});
      EXPECT_EQ(effective_quality(p), 1u);
      EXPECT_EQ(effective_fps(p), 60u);
    } else if (c.expect == "fps 120") {
      EXPECT_EQ(effective_fps(p), 120u);
    } else if (c.expect == "fps 60") {
      EXPECT_EQ(effective_fps(p), 60u);
    } else if (c.expect == "quality 3") {
      EXPECT_EQ(effective_quality(p), 3u);
      // The cap reaches the saved text too: a 7 in the file becomes a 3 after one load and save.
      EXPECT_NE(write_preferences(p).find(R"("quality": 3,)"), std::string::npos) << "saved back capped";
    } else if (c.expect == "portuguese") {
      EXPECT_EQ(p.locale, Language::BrazilianPortuguese);
    } else if (c.expect == "system language") {
      EXPECT_FALSE(p.locale);
    } else if (c.expect == "sounds off") {
      EXPECT_FALSE(p.audio_haptics);
      EXPECT_EQ(write_preferences(p).find("unknown"), std::string::npos) << "unknown keys vanish at the next save";
    } else if (c.expect == "friend without avatar") {
      EXPECT_NE(write_preferences(p).find(R"("avatar_url": null)"), std::string::npos);
    } else if (c.expect == "empty account") {
      // An account record without lists and one whose custom order is null both equal a default
      // record, and at() throws if the record was dropped.
      EXPECT_EQ(p.friend_accounts.at("9"), AccountFriends{});
      // An account with no custom order is written without that key, so null in the input does not
      // come back as null.
      EXPECT_EQ(write_preferences(p).find("custom_friend_order"), std::string::npos);
    } else if (c.expect == "later record") {
      // A repeated account id is accepted, unlike a repeated fps key, and the suggestion from the
      // second record must be present.
      EXPECT_EQ(p.friend_accounts.at("9").suggestions.size(), 1u);
    }
  }
}

class PreferencesFile : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("APPDATA", folder_.path().c_str()); }
  std::filesystem::path file() const { return folder_.path() / "tandor" / "preferences.json"; }
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Directory iteration has no specified order, so the names are sorted before they are compared.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "tandor")) {
      all.push_back(entry.path().filename().string());
    }
    std::sort(all.begin(), all.end());
    return all;
  }

  testing::TempFolder folder_;
  testing::ScopedEnv env_;
  // Time moves only when a test advances it, so the time in a moved-aside file's name can be
  // computed exactly.
  ManualClock clock_;
};

TEST_F(PreferencesFile, FirstStartSavesDefaultsAndTheSignedInAccountsLists) {
  // Must be set before loading, because the language is detected there when no file supplies one.
  env_.set("LC_ALL", "pt_BR.UTF-8");
  LoadedPreferences loaded = load_preferences(clock_);
  EXPECT_FALSE(loaded.error) << "no file and no folder is not a failure";
  Preferences& p = loaded.preferences;
  // Indexing creates a record for an account that is not the signed-in one, to show that saving
  // account 1001 leaves it alone.
  p.friend_accounts["other"].friends = {{"5", "Kept", std::nullopt}};

  const std::string account = "1001";
  const std::vector<Friend> friends = {{"1002", "Night Owl", "https://cdn/x.png"}};
  const std::vector<Friend> seen = {{"77", "Met", std::nullopt}};
  // The ids are strings, so the set orders them by character and not by number: "100", "20", "3".
  // The saved list must keep that order.
  const std::set<std::string> muted = {"20", "3", "100"};
  // The four values describe the signed-in account; saving puts the lists into the record for
  // 1001, which the preferences did not hold before.
  ASSERT_TRUE(save_preferences(p, SignedInLists{account, friends, seen, muted}));
  const std::string text = contents();
  EXPECT_NE(text.find(R"("quality": 1,)"), std::string::npos);
  EXPECT_NE(text.find(R"("fps": 60,)"), std::string::npos);
  EXPECT_NE(text.find(R"("audio_haptics": true,)"), std::string::npos);
  EXPECT_NE(text.find(R"("locale": "pt-BR")"), std::string::npos) << "the detected language is stored";
  EXPECT_NE(text.find(R"("muted_stream_alert_friend_ids": [
        "100",
        "20",
        "3"
      ])"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');

  auto again = load_preferences(clock_);
  ASSERT_FALSE(again.error);
  EXPECT_EQ(again.preferences.friend_accounts.at("1001").friends, friends);
  EXPECT_EQ(again.preferences.friend_accounts.at("1001").suggestions, seen);
  EXPECT_EQ(again.preferences.friend_accounts.at("other").friends.size(), 1u) << "other accounts survive";

  // Signed out, every record is written as it is.
  ASSERT_TRUE(save_preferences(again.preferences, std::nullopt));
  // Equal bytes after a load and a second save show that nothing was lost or reordered on the way.
  EXPECT_EQ(contents(), text);
}

TEST_F(PreferencesFile, ADamagedFileIsMovedAsideBeforeTheNextSave) {
  std::filesystem::create_directories(file().parent_path());
  // The first 120 bytes stop just after the opening brace of record 1001, so several valid
  // settings come before the break. None of them may leak into the loaded preferences.
  const std::string damaged = kExample.substr(0, 120);
  std::ofstream(file(), std::ios::binary) << damaged;

  LoadedPreferences loaded = load_preferences(clock_);
  ASSERT_TRUE(loaded.error);
  EXPECT_EQ(loaded.error->message(), "parse preferences " + file().string());
  Preferences defaults;
  // The detected language depends on the machine running the test, so it is copied over and every
  // other field is compared with its default.
  defaults.locale = loaded.preferences.locale;  // the system language
  EXPECT_EQ(loaded.preferences, defaults);
  // The suffix is the clock's wall time in Unix milliseconds, and the clock has not moved since
  // the load.
  const std::string aside = file().string() + ".bad-" + std::to_string(unix_millis(clock_.wall_now()));
  EXPECT_EQ(loaded.moved_aside_to, aside);

  // Loading has already renamed the damaged file, so this save creates a new one and cannot
  // overwrite the old bytes.
  ASSERT_TRUE(save_preferences(loaded.preferences, std::nullopt));
  std::ifstream in(aside, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), damaged) << "the unreadable file keeps its bytes";
  EXPECT_FALSE(load_preferences(clock_).error);
}

TEST_F(PreferencesFile, AFailedReplaceLeavesNoTemporaryFile) {
  std::filesystem::create_directories(file() / "blocker");  // a folder that rename cannot replace
  Preferences p;
  auto saved = save_preferences(p, std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "replace preferences " + file().string());
  // The listing covers only the tandor folder itself, where the blocking directory must be the
  // sole entry once the save has failed.
  EXPECT_EQ(names(), std::vector<std::string>{"preferences.json"});
}

}  // namespace
}  // namespace tandor::tray
