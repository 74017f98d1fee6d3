// The mixer's voices: re-triggering, the voice limit, fades, the soft limit and odd lengths.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "tray/src/sound/voice_mix.hpp"

namespace {

using namespace tandor::tray;

using Block = std::array<std::int16_t, kMixBlockSamples>;

// A WAV image of `samples` constant samples of `value` (plus `extra_bytes` trailing bytes).
std::vector<std::uint8_t> constant_wav(std::size_t samples, std::int16_t value, std::size_t extra_bytes = 0) {
  std::vector<std::uint8_t> wav(44, 0);
  for (std::size_t i = 0; i < samples; ++i) {
    wav.push_back(static_cast<std::uint8_t>(value & 0xff));
    wav.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
  }
  wav.insert(wav.end(), extra_bytes, 0x7f);
  return wav;
}

TEST(SoftLimit, PassesUpToTheKneeAndBendsAbove) {
  EXPECT_FLOAT_EQ(soft_limit(0.7f), 0.7f);
  EXPECT_FLOAT_EQ(soft_limit(-0.8f), -0.8f);
  EXPECT_NEAR(soft_limit(1.2f), 0.8f + 0.2f * std::tanh(2.0f), 1e-6);
  EXPECT_NEAR(soft_limit(1.2f), 0.9928f, 1e-4);
  EXPECT_NEAR(soft_limit(-1.2f), -0.9928f, 1e-4);
  EXPECT_LT(soft_limit(1.5f), 1.0f);
  EXPECT_GT(soft_limit(1.5f), soft_limit(1.2f));
}

TEST(VoiceMix, OverlappingVoicesAreSummedWithGainAndLimited) {
  const auto loud = constant_wav(2000, 19661);  // 0.6 of full scale
  const auto other = constant_wav(2000, 19661);
  VoiceMix mix;
  mix.add(loud, 1.0f);
  mix.add(other, 1.0f);
  Block out{};
  EXPECT_TRUE(mix.mix_block(out));
  EXPECT_NEAR(out[10] / 32767.0, 0.8 + 0.2 * std::tanh(2.0), 1e-3);

  VoiceMix quiet;
  quiet.add(loud, 0.5f);
  quiet.mix_block(out);
  EXPECT_NEAR(out[10] / 32767.0, 0.3, 1e-3);
}

TEST(VoiceMix, TheSameSoundTwiceFadesTheFirstAndRestartsFromTheBeginning) {
  const auto click = constant_wav(3000, 16384);  // 0.5
  VoiceMix mix;
  mix.add(click, 1.0f);
  Block out{};
  mix.mix_block(out);
  mix.add(click, 1.0f);
  ASSERT_EQ(mix.voices().size(), 2u);
  EXPECT_TRUE(mix.voices()[0].fading);
  EXPECT_EQ(mix.voices()[0].fade_left, kFadeSamples);
  EXPECT_FALSE(mix.voices()[1].fading);
  EXPECT_EQ(mix.voices()[1].position, 0u);

  mix.mix_block(out);
  // The first faded sample keeps full level on top of the new voice; the fade is gone by 330.
  EXPECT_NEAR(out[0] / 32767.0, soft_limit(1.0f), 1e-3);
  EXPECT_NEAR(out[329] / 32767.0, 0.5 + 0.5 / (330.0 * 330.0), 1e-3);
  EXPECT_NEAR(out[330] / 32767.0, 0.5, 1e-3);
  ASSERT_EQ(mix.voices().size(), 1u);
  EXPECT_FALSE(mix.voices()[0].fading);
}

TEST(VoiceMix, SevenSoundsAtOnceFadeTheOldestAndSixPlay) {
  std::vector<std::vector<std::uint8_t>> sounds;
  for (int i = 0; i < 7; ++i) sounds.push_back(constant_wav(1000, 1000));
  VoiceMix mix;
  for (const auto& sound : sounds) mix.add(sound, 1.0f);
  ASSERT_EQ(mix.voices().size(), 7u);
  EXPECT_TRUE(mix.voices()[0].fading);
  for (std::size_t i = 1; i < 7; ++i) EXPECT_FALSE(mix.voices()[i].fading) << i;
  // An eighth fades the next oldest; the faded one is not counted again.
  const auto eighth = constant_wav(1000, 1000);
  mix.add(eighth, 1.0f);
  EXPECT_TRUE(mix.voices()[1].fading);
  EXPECT_EQ(std::count_if(mix.voices().begin(), mix.voices().end(), [](const Voice& v) { return !v.fading; }), 6);
}

TEST(VoiceMix, VoicesThatNoBlockTakesStayBoundedAndTheNewestPlay) {
  // An output that stopped taking blocks: sounds keep coming and nothing is mixed.
  std::vector<std::vector<std::uint8_t>> sounds;
  for (int i = 0; i < 200; ++i) sounds.push_back(constant_wav(1000, static_cast<std::int16_t>(100 + i)));
  VoiceMix mix;
  for (const auto& sound : sounds) mix.add(sound, 1.0f);
  EXPECT_EQ(mix.voices().size(), kMaxVoices);
  // The six newest are the ones at full level.
  for (std::size_t k = 0; k < kMaxFullVoices; ++k) {
    const Voice& v = mix.voices()[kMaxVoices - 1 - k];
    EXPECT_FALSE(v.fading) << k;
    EXPECT_EQ(v.samples, sounds[sounds.size() - 1 - k].data() + 44) << k;
  }
}

TEST(VoiceMix, AnOddByteLengthNeverPlaysItsLastByteAndStillEnds) {
  const auto odd = constant_wav(500, 8192, 1);
  VoiceMix mix;
  mix.add(odd, 1.0f);
  Block out{};
  EXPECT_TRUE(mix.mix_block(out));
  EXPECT_TRUE(mix.mix_block(out));  // samples 441..499, then silence
  EXPECT_EQ(out[58], 8191);  // 0.25 of full scale
  EXPECT_EQ(out[59], 0);
  EXPECT_TRUE(mix.empty());
  EXPECT_FALSE(mix.mix_block(out));
}

TEST(VoiceMix, SoundGoesOnWhileAVoiceRemainsOrTheBlockWasNotSilent) {
  const auto exact = constant_wav(kMixBlockSamples, 100);
  VoiceMix mix;
  mix.add(exact, 1.0f);
  Block out{};
  EXPECT_TRUE(mix.mix_block(out));  // finished in this block, but the block held sound
  EXPECT_TRUE(mix.empty());
  EXPECT_FALSE(mix.mix_block(out));
  for (std::int16_t s : out) ASSERT_EQ(s, 0);
}

}  // namespace
