/*
 * Checks which of its three variables user_locale settles on, one row of values per test. Each
 * variable wins in at least one row; the others cover no value at all and bytes that are not
 * UTF-8, where the search goes on instead of ending.
 */
#include <gtest/gtest.h>

#include "platform/desktop/locale.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

struct LocaleCase {
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  std::string expected;
};

class LocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleTest, FirstNonEmptyOfLcAllLcMessagesLang) {
  const auto& c = GetParam();
  tandor::testing::ScopedEnv env;
  // All three are set in every row, so the locale of the machine running the tests does not show
  // through.
  env.set("LC_ALL", c.lc_all);
  env.set("LC_MESSAGES", c.lc_messages);
  env.set("LANG", c.lang);
  EXPECT_EQ(tandor::platform::user_locale(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, LocaleTest,
    ::testing::Values(LocaleCase{"pt_BR.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "pt_BR.UTF-8"},
                      LocaleCase{nullptr, "pt_PT.UTF-8", "en_US.UTF-8", "pt_PT.UTF-8"},
                      LocaleCase{"", "", "pt_BR", "pt_BR"},           // empty means unset, as for the C library
                      LocaleCase{nullptr, nullptr, "es_ES.UTF-8", "es_ES.UTF-8"},
                      LocaleCase{nullptr, nullptr, nullptr, ""},
                      LocaleCase{"\xff\xfe", nullptr, "en_GB", "en_GB"}));  // not UTF-8: skipped

}  // namespace
