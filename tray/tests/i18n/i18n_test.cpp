// The interface texts, the locale rule and template filling.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/i18n/language.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace tandor::tray;

// Counts pairs without overlap by moving on two characters after each find: "{}×{}" gives 2, while
// "{ }" and "{0}" give none.
std::size_t placeholders(std::string_view text) {
  std::size_t count = 0;
  for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++count;
  return count;
}

TEST(UiStrings, BothTablesAreFullAndKeepEveryPlaceholder) {
  const UiStrings& en_table = ui_strings_for(Language::English);
  const UiStrings& pt_table = ui_strings_for(Language::BrazilianPortuguese);
  const auto& en = en_table.entries;
  const auto& pt = pt_table.entries;
  // The size is pinned, so adding or removing a text means changing it here. These stop the test
  // on a mismatch because the loop uses one index for both tables.
  ASSERT_EQ(en.size(), 248u);
  ASSERT_EQ(pt.size(), 248u);
  for (std::size_t i = 0; i < en.size(); ++i) {
    EXPECT_FALSE(en[i].empty()) << i;
    EXPECT_FALSE(pt[i].empty()) << i;
    // A translation with fewer placeholders would drop a value, and one with more would show a
    // bare "{}" to the user.
    EXPECT_EQ(placeholders(en[i]), placeholders(pt[i])) << "entry " << i << ": " << en[i] << " / " << pt[i];
  }
  // Entries at both ends and a few the other screens address by name.
  EXPECT_EQ(en_table[UiText::ShareScreenTitle], "/ SHARE");
  EXPECT_EQ(pt_table[UiText::ShareScreenTitle], "/ FONTE");
  EXPECT_EQ(en_table[UiText::DisplaySizeWithAudio], "{}×{} · includes all system audio");
  EXPECT_EQ(pt_table[UiText::ViewerWindowOpen], "{} JANELA DE TRANSMISSÃO ABERTA");
  // Two separate entries that must read the same in English.
  EXPECT_EQ(en_table[UiText::PresenceChecking], en_table[UiText::UpdateButtonChecking]);
  EXPECT_EQ(en_table[UiText::CouldNotConnect],
            "Could not connect. Open Settings > Troubleshooting to check your connection.");
}

// One line of quoted_texts.tsv.
struct QuotedText {
  // The index into both tables. where only labels failures, and an empty portuguese means that the
  // row makes no claim about that language.
  std::size_t entry;
  std::string where, english, portuguese;
};

// Reads the fixture whose path is set at build time. A file that cannot be opened gives no rows,
// which the test below then reports as every entry missing.
std::vector<QuotedText> quoted_texts() {
  std::ifstream in(TANDOR_QUOTED_TEXTS);
  std::vector<QuotedText> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with("#")) continue;
    std::vector<std::string> fields;
    // Splits at tabs and keeps empty fields, so "a\t\tb" gives three. The text after the last tab
    // is pushed before the loop ends, even when it is empty.
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // A malformed row is recorded as a failure and left out, so the remaining rows are still
    // checked.
    if (fields.size() != 4) {
      ADD_FAILURE() << "not four fields: " << line;
      continue;
    }
    // A lone "-" stands for no Portuguese text and becomes the empty string that the comparison
    // skips. stoul throws if the first field does not start with a number.
    rows.push_back({std::stoul(fields[0]), fields[1], fields[2], fields[3] == "-" ? "" : fields[3]});
  }
  return rows;
}

TEST(UiStrings, EveryQuotedTextIsItsEntryInBothLanguages) {
  const auto& en = ui_strings_for(Language::English).entries;
  const auto& pt = ui_strings_for(Language::BrazilianPortuguese).entries;
  const std::vector<QuotedText> rows = quoted_texts();
  // Marks which entries have a row. Several rows may quote the same entry, since marking twice
  // does no harm.
  std::vector<bool> quoted(kUiStringCount, false);
  for (const QuotedText& row : rows) {
    // Must come before the index is used, as an entry past the end would reach outside the vector
    // and both tables.
    ASSERT_LT(row.entry, kUiStringCount) << row.english;
    quoted[row.entry] = true;
    SCOPED_TRACE(::testing::Message() << "entry " << row.entry << " (" << row.where << ")");
    EXPECT_EQ(en[row.entry], row.english);
    if (!row.portuguese.empty()) {
      EXPECT_EQ(pt[row.entry], row.portuguese);
    }
  }
  // The fixture lists the whole table, so an entry cannot change unnoticed.
  for (std::size_t i = 0; i < kUiStringCount; ++i) EXPECT_TRUE(quoted[i]) << "entry " << i << " is not in the fixture";
}

// Compares addresses, so the value 7, which names no language, must give the very same table and
// not just an equal one.
TEST(UiStrings, AnyNonZeroLanguageByteChoosesPortuguese) {
  EXPECT_EQ(&ui_strings_for(static_cast<Language>(7)), &ui_strings_for(Language::BrazilianPortuguese));
  EXPECT_EQ(&ui_strings_for(static_cast<Language>(0)), &ui_strings_for(Language::English));
}

TEST(Language, PreferenceTextsRoundTripAndOthersAreRefused) {
  for (Language language : {Language::English, Language::BrazilianPortuguese}) {
    EXPECT_EQ(language_from_preference_text(language_preference_text(language)), language);
  }
  EXPECT_EQ(language_preference_text(Language::BrazilianPortuguese), "pt-BR");
  // Stored preferences match exactly: neither a bare "pt" nor another letter case is taken, unlike
  // the locale names below.
  for (std::string_view other : {"pt", "EN", "pt-br", ""}) EXPECT_FALSE(language_from_preference_text(other)) << other;
}

TEST(Language, LocaleNames) {
  struct Case {
    const char* name;
    Language expected;
  };
  // Case does not matter, any region of pt counts, and surrounding white space is ignored, the
  // no-break space U+00A0 included. "p" is too short to match, and the stray byte 0xff is not
  // skipped as if it were a space, so that name falls back to English.
  const Case cases[] = {
      {"pt-BR", Language::BrazilianPortuguese}, {"pt-PT", Language::BrazilianPortuguese},
      {"PT-br", Language::BrazilianPortuguese}, {" pt", Language::BrazilianPortuguese},
      {"pt_BR.UTF-8", Language::BrazilianPortuguese}, {"\u00a0pt_PT\n", Language::BrazilianPortuguese},
      {"p", Language::English}, {"en-US", Language::English}, {"es-ES", Language::English},
      {"", Language::English}, {"C", Language::English}, {"\xffpt", Language::English},
  };
  for (const Case& c : cases) EXPECT_EQ(language_for_locale_name(c.name), c.expected) << '"' << c.name << '"';
}

TEST(Language, SystemLanguageFollowsTheLocaleVariablesInOrder) {
  tandor::testing::ScopedEnv env;
  env.set("LC_ALL", nullptr);
  // With LC_ALL out of the way, LC_MESSAGES decides over LANG, which says English here.
  env.set("LC_MESSAGES", "pt_BR.UTF-8");
  env.set("LANG", "en_US.UTF-8");
  EXPECT_EQ(detect_system_language(), Language::BrazilianPortuguese);
  // LC_ALL now outranks the LC_MESSAGES value that is still set to Portuguese.
  env.set("LC_ALL", "en_GB.UTF-8");
  EXPECT_EQ(detect_system_language(), Language::English);
  env.set("LC_ALL", nullptr);
  env.set("LC_MESSAGES", nullptr);
  env.set("LANG", nullptr);
  EXPECT_EQ(detect_system_language(), Language::English);
}

TEST(FillTemplate, Cases) {
  struct Case {
    std::string_view templ;
    std::string_view value;
    std::string_view expected;
  };
  // Only the first "{}" is replaced, and a template without one drops the value. Braces have no
  // escape: in "{{}}" the inner pair is filled and the outer braces stay, giving "{v}". "{0}",
  // "{name}" and "{ }" are plain text.
  const Case cases[] = {
      {"Discord ID: {}", "1234", "Discord ID: 1234"},
      {"Saving…", "ignored", "Saving…"},
      {"{} watching", "3", "3 watching"},
      {"Downloading {}", "", "Downloading "},
      {"ends with {}", "x", "ends with x"},
      {"{{}}", "v", "{v}"},
      {"{0} {name} { } {}", "v", "{0} {name} { } v"},
      {"{} and {}", "first", "first and {}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_template(c.templ, c.value), c.expected) << c.templ;
}

TEST(FillTemplate, SeveralPlaceholdersFillLeftToRight) {
  const UiStrings& en = ui_strings_for(Language::English);
  // Each call fills one placeholder, so a text with two needs two calls in reading order: 1920
  // first, then 1080 into the "{}" that is left.
  const std::string once = fill_template_u64(en[UiText::DisplaySizeWithAudio], 1920);
  EXPECT_EQ(once, "1920×{} · includes all system audio");
  EXPECT_EQ(fill_template_u64(once, 1080), "1920×1080 · includes all system audio");
  // A value that itself holds "{}" is what the next fill replaces.
  EXPECT_EQ(fill_template_string(fill_template_display("{} of {}", "a{}b"), "X"), "aXb of {}");
  // Zero is shown as a digit and not treated as a missing value.
  EXPECT_EQ(fill_template_value(fill_template_value(en[UiText::FriendsStreamingCount], 2), 0), "2 OF 0 STREAMING");
}

TEST(FillTemplate, EachKindOfValueIsShownItsWay) {
  EXPECT_EQ(fill_template_i32("[{}]", -42), "[-42]");
  // The smallest value has no positive counterpart in 32 bits, so code that negates before
  // printing would fail here.
  EXPECT_EQ(fill_template_i32("[{}]", std::numeric_limits<std::int32_t>::min()), "[-2147483648]");
  EXPECT_EQ(fill_template_value("[{}]", 0), "[0]");
  EXPECT_EQ(fill_template_u64("[{}]", 18446744073709551615ull), "[18446744073709551615]");
  const std::string kept = "keep me";
  EXPECT_EQ(fill_template_string_ref("<{}>", kept), "<keep me>");
  // An empty pre_release or build leaves out its "-" or "+" too. The last case has a build alone,
  // so the "+" must not depend on a pre-release.
  EXPECT_EQ(fill_template_ref("v{}", {.major = 1, .minor = 22, .patch = 3, .pre_release = "", .build = ""}), "v1.22.3");
  EXPECT_EQ(fill_template_ref("v{}", {.major = 0, .minor = 9, .patch = 0, .pre_release = "beta.2", .build = "abc"}),
            "v0.9.0-beta.2+abc");
  EXPECT_EQ(fill_template_ref("v{}", {.major = 2, .minor = 0, .patch = 1, .pre_release = "", .build = "7"}), "v2.0.1+7");
}

TEST(FillTemplate, AnErrorShowsOnlyItsOuterMessage) {
  // context() puts a new message around the old one. The template shows just that outer text, and
  // "disk full" stays out of the interface.
  tandor::Error error = tandor::Error("disk full").context("could not write preferences.json");
  const UiStrings& en = ui_strings_for(Language::English);
  EXPECT_EQ(fill_template_error(en[UiText::CouldNotSavePreferences], error),
            "Could not save preferences: could not write preferences.json");
  // Without a placeholder the error is dropped and the text comes back as it is.
  EXPECT_EQ(fill_template_error(en[UiText::Saving], tandor::Error("unused")), "Saving…");
}

}  // namespace
