#pragma once
// The voices of the sound mixer and one block's mix: a gain per sound, a short fade instead of
// a hard cut, at most six voices at full level and a soft limit instead of clipping. Not locked:
// the mixer guards it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tandor::tray {

inline constexpr std::size_t kMixBlockSamples = 441;  // 10 ms
inline constexpr std::size_t kFadeSamples = 330;      // 7.5 ms
inline constexpr std::size_t kMaxFullVoices = 6;
// Fading voices leave as the output plays them; an output that has stopped taking blocks would
// otherwise keep every one. Far more than sounds can overlap in use.
inline constexpr std::size_t kMaxVoices = 64;

struct Voice {
  bool fading = false;
  std::size_t fade_left = 0;
  const std::uint8_t* samples = nullptr;  // signed 16-bit little-endian, borrowed for the process's life
  std::size_t byte_len = 0;
  std::size_t position = 0;  // next sample
  float gain = 1.0f;
};

// Values up to 0.8 of full scale pass; above, a tanh knee approaches 1.0 without reaching it.
float soft_limit(float c);

class VoiceMix {
 public:
  // Adds a sound (a WAV image with its 44-byte header, which must be there) that lives for the
  // whole process. The same sound already playing fades out, and so does the oldest full voice
  // when six already play; past 64 voices the oldest fading one goes at once.
  void add(std::span<const std::uint8_t> wav, float gain);

  // Mixes the next block of every voice into `out` and drops finished voices. True while sound
  // goes on: voices remain, or this block was not silent.
  bool mix_block(std::span<std::int16_t, kMixBlockSamples> out);

  bool empty() const { return voices_.empty(); }
  void clear() { voices_.clear(); }
  const std::vector<Voice>& voices() const { return voices_; }

 private:
  std::vector<Voice> voices_;  // oldest first
};

}  // namespace tandor::tray
