/*
 * Pins down edge cases of the thread-name, clock, random-symbol and SHA-256 helpers. The tests
 * share no state; the clock test moves a ManualClock by hand, so its elapsed times are exact and
 * need no sleeping.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/clock.hpp"
#include "common/digest.hpp"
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
  // The é fills bytes 14 and 15, so a cut at 15 would land on its second byte; the cut backs off
  // to 14 and drops the whole character.
  EXPECT_EQ(short_thread_name("0123456789abcd\u00e9"), "0123456789abcd");
}

TEST(Clock, MillisecondConversionsClampAndTruncate) {
  using namespace std::chrono;
  // 1,999,999 ns is just short of 2 ms, so truncation gives 1 where rounding would give 2.
  EXPECT_EQ(unix_millis(system_clock::time_point{} + nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(unix_millis(system_clock::time_point{} - seconds(5)), 0u);
  ManualClock clock;
  auto start = clock.monotonic_now();
  clock.advance(milliseconds(1500));
  EXPECT_EQ(elapsed_millis(start, clock.monotonic_now()), 1500u);
  // With the arguments swapped the difference is -1500 ms, which must clamp to 0 and not wrap to a
  // huge unsigned value.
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

TEST(Sha256, StreamedPiecesGiveTheDigestOfTheWhole) {
  // FIPS 180-4 example values.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string long_text(200000, 'x');
  // SHA-256 works on 64-byte blocks, so 63 makes pieces straddle blocks and 64 lines up with them.
  // With 65536 the fourth piece is only 3392 bytes, because substr stops at the end.
  for (std::size_t piece : {1u, 63u, 64u, 65536u}) {
    Sha256Stream stream;
    for (std::size_t at = 0; at < long_text.size(); at += piece) stream.update(std::string_view(long_text).substr(at, piece));
    EXPECT_EQ(stream.finish_hex(), sha256_hex(long_text)) << piece;
  }
  EXPECT_EQ(Sha256Stream().finish_hex(), sha256_hex(""));
}

}  // namespace
}  // namespace tandor
