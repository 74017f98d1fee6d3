#include <gtest/gtest.h>

#include <set>

#include "common/clock.hpp"
#include "common/random.hpp"
#include "common/thread_name.hpp"

namespace tandor {
namespace {

TEST(ThreadName, LongNamesShortenAtAUtf8Boundary) {
  EXPECT_EQ(short_thread_name("picker"), "picker");
  EXPECT_EQ(short_thread_name("incoming bitrate worker"), "incoming bitrat");
  // "ééééééé" + "x" is 15 bytes; one more é would split a character at byte 15.
  EXPECT_EQ(short_thread_name("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x\u00e9"),
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x");
  EXPECT_EQ(short_thread_name("0123456789abcd\u00e9"), "0123456789abcd");
}

TEST(Clock, MillisecondConversionsClampAndTruncate) {
  using namespace std::chrono;
  EXPECT_EQ(unix_millis(system_clock::time_point{} + nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(unix_millis(system_clock::time_point{} - seconds(5)), 0u);
  ManualClock clock;
  auto start = clock.monotonic_now();
  clock.advance(milliseconds(1500));
  EXPECT_EQ(elapsed_millis(start, clock.monotonic_now()), 1500u);
  EXPECT_EQ(elapsed_millis(clock.monotonic_now(), start), 0u);
}

TEST(Random, SymbolsComeFromTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string s = random::symbols("AB", 32);
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(s.find_first_not_of("AB"), std::string::npos);
    seen.insert(s);
  }
  EXPECT_GT(seen.size(), 45u);  // 2^32 possibilities: repeats mean a broken source
}

}  // namespace
}  // namespace tandor
