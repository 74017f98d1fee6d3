// The reveal clock of the notice and update entries.

#include <chrono>

#include "tray/src/view/toast/dither.hpp"
#include "tray/tests/ui/kit_test.hpp"

namespace tandor::tray::test {
namespace {

using namespace std::chrono_literals;

// Drives reveal_elapsed through single frames on a clock the tests advance by hand, and compares
// the nanoseconds it reports. The entry id stays the same throughout, so a restart can come only
// from a new key or from a frame that leaves the entry out.
class RevealTest : public KitTest {
 protected:
  // One frame that draws the entry and reads its clock.
  std::uint32_t reveal(RevealKey key, bool animate, bool drawn = true) {
    std::uint32_t elapsed = 0;
    view = [&, key, animate, drawn](ui::Window& w) {
      // When the entry is not drawn, the returned 0 is just the initial value, not a reading.
      if (drawn) elapsed = reveal_elapsed(w, "notice-entry", key, animate);
      return ui::div();
    };
    frame();
    return elapsed;
  }
};

TEST_F(RevealTest, WithoutAnimationItIsAlwaysSettledAndAsksForNoFrames) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reveal(std::pair(std::uint64_t{1}, 2u), false), kRevealSettledNs);
    EXPECT_FALSE(window.frame_requested());
    clock.advance(100ms);
  }
}

TEST_F(RevealTest, RunsFor620MsPerKeyAndRestartsOnANewKey) {
  const RevealKey first = std::pair(std::uint64_t{7}, 1u);
  EXPECT_EQ(reveal(first, true), 0u);
  EXPECT_TRUE(window.frame_requested());
  clock.advance(300ms);
  EXPECT_EQ(reveal(first, true), 300'000'000u);
  // 300 + 319 = 619 ms is still running; one more millisecond reaches 620 and gives the settled
  // value.
  clock.advance(319ms);
  EXPECT_EQ(reveal(first, true), 619'000'000u);
  clock.advance(1ms);
  EXPECT_EQ(reveal(first, true), kRevealSettledNs);
  clock.advance(1s);
  EXPECT_EQ(reveal(first, true), kRevealSettledNs);
  // Another notice: the second number differs.
  EXPECT_EQ(reveal(std::pair(std::uint64_t{7}, 2u), true), 0u);
}

TEST_F(RevealTest, AnEntryWithoutKeyRevealsAgainAfterAFrameWithoutIt) {
  EXPECT_EQ(reveal(std::nullopt, true), 0u);
  clock.advance(1s);
  EXPECT_EQ(reveal(std::nullopt, true), kRevealSettledNs);
  // This frame skips the call, which is what lets the keyless entry start again from 0.
  reveal(std::nullopt, true, false);
  clock.advance(1s);
  EXPECT_EQ(reveal(std::nullopt, true), 0u);
}

}  // namespace
}  // namespace tandor::tray::test
