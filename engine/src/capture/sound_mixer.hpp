#pragma once
// The followed playback streams of the shared program, summed into fixed 10 ms blocks of the
// chain's format. PulseAudio's thread writes, the feed thread takes; each stream's backlog is
// bounded, so a stream that runs ahead of the feed loses its oldest sound, not memory.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>

namespace tandor::engine::capture {

inline constexpr std::uint32_t kMixRate = 48000;
inline constexpr std::uint32_t kMixChannels = 2;
inline constexpr std::size_t kBlockFrames = kMixRate / 100;  // 10 ms
inline constexpr std::size_t kBlockSamples = kBlockFrames * kMixChannels;
// A stream is heard once this much has arrived, so the jitter of PulseAudio's deliveries does not
// become gaps, and again after it ran dry.
inline constexpr std::size_t kPrimeSamples = 3 * kBlockSamples;
// What one stream may hold; beyond it the oldest samples go.
inline constexpr std::size_t kStreamLimitSamples = 20 * kBlockSamples;

class SoundMixer {
 public:
  void add_stream(std::uint32_t id);
  void remove_stream(std::uint32_t id);
  // Interleaved S16 stereo samples of one stream; unknown streams are ignored.
  void write(std::uint32_t id, std::span<const std::int16_t> samples);
  void write_silence(std::uint32_t id, std::size_t samples);
  // Fills `block` with the sum of every stream's next samples, clipped to 16 bits; silence where
  // no stream has sound.
  void take_block(std::span<std::int16_t> block);

 private:
  struct Stream {
    std::deque<std::int16_t> samples;
    bool primed = false;
  };
  void trim(Stream& stream);

  std::mutex mutex_;
  std::map<std::uint32_t, Stream> streams_;
};

}  // namespace tandor::engine::capture
