// When the window source reads its window, against windows that paint in various rhythms on a
// simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/src/capture/read_pacing.hpp"

namespace tandor::engine::capture {
namespace {

constexpr std::uint64_t kPeriod = 1'000'000'000 / 60;
constexpr std::uint64_t kStart = 5'000'000'000;  // running time of the first read

// Paint times from `from`, `count` of them, `step` apart.
std::vector<std::uint64_t> every(std::uint64_t from, std::uint64_t step, int count) {
  std::vector<std::uint64_t> times;
  for (int i = 0; i < count; ++i) times.push_back(from + step * static_cast<std::uint64_t>(i));
  return times;
}

// The source's loop until `until`: it asks for the next read as soon as the last is done and
// reads once the window has painted since the last read and the read's window is open, or at the
// window's end.
std::vector<std::uint64_t> reads_of(const std::vector<std::uint64_t>& paints, std::uint64_t until) {
  ReadPacing pacing(kPeriod);
  std::vector<std::uint64_t> reads;
  std::size_t unread = 0;  // the first paint no read has seen
  for (std::uint64_t now = kStart; now < until;) {
    std::uint64_t at = now;
    if (auto window = pacing.next()) {
      std::uint64_t painted = unread < paints.size() ? paints[unread] : std::numeric_limits<std::uint64_t>::max();
      at = std::min(std::max({now, window->earliest, painted}), std::max(now, window->latest));
    }
    if (at >= until) break;
    pacing.read_at(at);
    reads.push_back(at);
    while (unread < paints.size() && paints[unread] <= at) ++unread;
    now = at;
  }
  return reads;
}

TEST(ReadPacing, KeepsToTheRateWhateverTheWindowDoes) {
  struct Case {
    std::string what;
    std::vector<std::uint64_t> paints;
  };
  std::vector<Case> cases{
      {"at the rate", every(kStart + kPeriod / 3, kPeriod, 120)},
      {"four times the rate", every(kStart, kPeriod / 4, 480)},
      {"still", {}},
  };
  // Painting at the rate, then nothing for half a second, then eight times the rate.
  auto stalled = every(kStart + kPeriod / 5, kPeriod, 60);
  auto fast = every(stalled.back() + 500'000'000, kPeriod / 8, 480);
  stalled.insert(stalled.end(), fast.begin(), fast.end());
  cases.push_back({"stalled, then fast", stalled});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reads = reads_of(c.paints, kStart + 2'000'000'000);
    ASSERT_GE(reads.size(), 30u);
    for (std::size_t i = 1; i < reads.size(); ++i) {
      EXPECT_GE(reads[i] - reads[i - 1], kPeriod / 2) << "read " << i;
      EXPECT_LE(reads[i] - reads[i - 1], kPeriod * 2) << "read " << i;
    }
    // At most one period of credit: k reads after any read take at least k - 1 periods.
    for (std::size_t i = 0; i < reads.size(); ++i) {
      for (std::size_t k = 2; i + k < reads.size(); ++k) {
        ASSERT_GE(reads[i + k] - reads[i], (k - 1) * kPeriod) << "reads " << i << " to " << i + k;
      }
    }
  }
}

TEST(ReadPacing, AWindowPaintingAtTheRateIsReadTheMomentEachPaintLands) {
  // The paints' phase against the first read is the window's own.
  for (std::uint64_t phase : {kPeriod / 20, kPeriod / 3, kPeriod * 3 / 5, kPeriod * 19 / 20}) {
    SCOPED_TRACE("phase " + std::to_string(phase));
    auto paints = every(kStart + phase, kPeriod, 120);
    auto reads = reads_of(paints, paints.back() + kPeriod);
    // The first paint may land within half a period of the first read and wait out the rest.
    for (std::size_t i = 1; i < paints.size(); ++i) {
      EXPECT_TRUE(std::binary_search(reads.begin(), reads.end(), paints[i])) << "paint " << i << " waited";
    }
  }
}

TEST(ReadPacing, AStillWindowIsReadEveryTwoPeriods) {
  auto reads = reads_of({}, kStart + 1'000'000'000);
  ASSERT_EQ(reads.size(), 31u);
  for (std::size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i] - reads[i - 1], 2 * kPeriod);
}

}  // namespace
}  // namespace tandor::engine::capture
