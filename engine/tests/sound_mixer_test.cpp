// The mix of the shared program's streams: silence until a stream has a reserve, clipped sums,
// and a bounded backlog that keeps the newest sound.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/src/capture/sound_mixer.hpp"

namespace tandor::engine::capture {
namespace {

using Block = std::array<std::int16_t, kBlockSamples>;

Block filled(std::int16_t value) {
  Block block;
  block.fill(value);
  return block;
}

Block take(SoundMixer& mixer) {
  Block block = filled(1234);  // anything left unwritten shows
  mixer.take_block(block);
  return block;
}

TEST(SoundMixer, AStreamIsHeardInOrderOnceItHasAReserveAndWaitsAgainAfterRunningDry) {
  SoundMixer mixer;
  EXPECT_EQ(take(mixer), filled(0)) << "no stream";
  mixer.add_stream(7);
  const std::size_t reserve_blocks = kPrimeSamples / kBlockSamples;
  for (std::size_t b = 0; b + 1 < reserve_blocks; ++b) mixer.write(7, filled(static_cast<std::int16_t>(b + 1)));
  EXPECT_EQ(take(mixer), filled(0)) << "heard before its reserve";
  mixer.write(7, filled(static_cast<std::int16_t>(reserve_blocks)));
  for (std::size_t b = 0; b < reserve_blocks; ++b) EXPECT_EQ(take(mixer), filled(static_cast<std::int16_t>(b + 1)));

  // Half a block: played with silence after it, then the stream waits for a new reserve.
  std::vector<std::int16_t> half(kBlockSamples / 2, 5);
  mixer.write(7, half);
  Block partial = take(mixer);
  EXPECT_EQ(partial[0], 5);
  EXPECT_EQ(partial[kBlockSamples / 2 - 1], 5);
  EXPECT_EQ(partial[kBlockSamples / 2], 0);
  mixer.write(7, filled(9));
  EXPECT_EQ(take(mixer), filled(0));
}

TEST(SoundMixer, StreamsAreSummedAndClippedToSixteenBits) {
  struct Case {
    std::int16_t first, second, expected;
  };
  const Case cases[] = {
      {1000, -300, 700}, {30000, 30000, 32767}, {-30000, -30000, -32768}, {32767, -32768, -1}, {0, 0, 0},
  };
  for (const auto& c : cases) {
    SoundMixer mixer;
    mixer.add_stream(1);
    mixer.add_stream(2);
    for (std::size_t s = 0; s < kPrimeSamples; s += kBlockSamples) {
      mixer.write(1, filled(c.first));
      mixer.write(2, filled(c.second));
    }
    EXPECT_EQ(take(mixer), filled(c.expected)) << c.first << " + " << c.second;
  }
}

TEST(SoundMixer, ABacklogKeepsOnlyTheNewestSoundAndGoneStreamsAreSilent) {
  SoundMixer mixer;
  mixer.add_stream(3);
  const std::size_t limit_blocks = kStreamLimitSamples / kBlockSamples;
  const std::size_t written = limit_blocks + 5;
  for (std::size_t b = 0; b < written; ++b) mixer.write(3, filled(static_cast<std::int16_t>(b)));
  for (std::size_t b = written - limit_blocks; b < written; ++b) {
    EXPECT_EQ(take(mixer), filled(static_cast<std::int16_t>(b)));
  }
  EXPECT_EQ(take(mixer), filled(0)) << "more than the limit was kept";

  for (std::size_t s = 0; s < kPrimeSamples; s += kBlockSamples) mixer.write(3, filled(8));
  mixer.remove_stream(3);
  mixer.write(3, filled(8));  // a late delivery for a stream no longer followed
  EXPECT_EQ(take(mixer), filled(0));
}

}  // namespace
}  // namespace tandor::engine::capture
