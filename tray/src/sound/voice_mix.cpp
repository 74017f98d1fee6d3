/*
 * Mixes overlapping sounds into 10 ms blocks of 16-bit samples. Adding a sound appends a voice and
 * may set older ones fading; each block then reads the voices, applies fade and gain, sums them in
 * floats, limits the sum and removes the finished. Both steps share one list kept in order of age,
 * so the first match of a search is the oldest.
 */
#include "tray/src/sound/voice_mix.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace tandor::tray {
namespace {

constexpr std::size_t kWavHeader = 44;

float sample_at(const Voice& voice) {
  const auto lo = voice.samples[2 * voice.position];
  const auto hi = voice.samples[2 * voice.position + 1];
  return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)))) / 32768.0f;
}

// One test for "stops here" and "is removed", so a trailing odd byte cannot keep a voice alive.
bool finished(const Voice& voice) {
  // `position` counts samples, so the next needs bytes 2p and 2p+1: with 5 bytes, position 2 would
  // need byte 5, and the voice ends.
  return 2 * voice.position + 1 >= voice.byte_len || (voice.fading && voice.fade_left == 0);
}

void start_fade(Voice& voice) {
  voice.fading = true;
  voice.fade_left = kFadeSamples;
}

}  // namespace

// The curve meets the straight part with slope 1, so there is no corner at the knee: 1.0 becomes
// 0.8 + 0.2 * tanh(1), about 0.952.
float soft_limit(float c) {
  constexpr float kKnee = 0.8f;
  constexpr float k = 1.0f - kKnee;
  const float magnitude = std::fabs(c);
  if (magnitude <= kKnee) return c;
  return std::copysign(kKnee + k * std::tanh((magnitude - kKnee) / k), c);
}

void VoiceMix::add(std::span<const std::uint8_t> wav, float gain) {
  assert(wav.size() >= kWavHeader);
  const std::uint8_t* data = wav.data() + kWavHeader;
  for (Voice& voice : voices_) {
    // A voice already fading is skipped, as a restarted fade would jump back to full level.
    if (voice.samples == data && !voice.fading) start_fade(voice);
  }
  const auto full = std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return !v.fading; });
  if (static_cast<std::size_t>(full) >= kMaxFullVoices) {
    start_fade(*std::find_if(voices_.begin(), voices_.end(), [](const Voice& v) { return !v.fading; }));
  }
  // At most five voices are full here, so a list of 64 holds a fading one to find.
  if (voices_.size() >= kMaxVoices)
    voices_.erase(std::find_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.fading; }));
  voices_.push_back({.fading = false, .fade_left = 0, .samples = data, .byte_len = wav.size() - kWavHeader,
                     .position = 0, .gain = gain});
}

bool VoiceMix::mix_block(std::span<std::int16_t, kMixBlockSamples> out) {
  std::array<float, kMixBlockSamples> acc{};
  for (Voice& voice : voices_) {
    for (std::size_t j = 0; j < kMixBlockSamples && !finished(voice); ++j) {
      float x = sample_at(voice);
      if (voice.fading) {
        const float f = static_cast<float>(voice.fade_left) / static_cast<float>(kFadeSamples);
        // The square makes the fade curved: halfway, at 165 of 330, the level is 0.25.
        x = x * (f * f);
        --voice.fade_left;
      }
      acc[j] += x * voice.gain;
      ++voice.position;
    }
  }
  std::erase_if(voices_, finished);
  // A voice that ended within this block is already erased, but its samples in `acc` still count
  // as sound.
  const bool sounding = !voices_.empty() || std::any_of(acc.begin(), acc.end(), [](float a) { return a != 0.0f; });
  for (std::size_t j = 0; j < kMixBlockSamples; ++j) {
    out[j] = static_cast<std::int16_t>(std::clamp(soft_limit(acc[j]) * 32767.0f, -32768.0f, 32767.0f));
  }
  return sounding;
}

}  // namespace tandor::tray
