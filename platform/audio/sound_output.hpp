#pragma once
// Interface-sound output: one PulseAudio playback stream on the default sink through the simple
// API, fed with blocks of signed 16-bit mono samples at 44.1 kHz, the format the synthesised
// sounds already have, so nothing is converted on our side.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.hpp"

namespace tandor::platform::audio {

inline constexpr std::uint32_t kSampleRate = 44100;
// 10 ms; the stream asks the server to keep about four blocks queued.
inline constexpr std::size_t kBlockSamples = 441;

class SoundOutput {
 public:
  // Connects to the sound server and opens the stream. Fails (with the server's reason, without
  // waiting) when no server can be reached; the caller then plays nothing.
  static Result<SoundOutput> open(const std::string& stream_name);

  SoundOutput(SoundOutput&&) noexcept;
  SoundOutput& operator=(SoundOutput&&) noexcept;
  // Closes the stream at once; what was queued and not yet played is dropped.
  ~SoundOutput();

  // Queues `samples`, waiting while the server's buffer is full (about one block's time).
  Status write(std::span<const std::int16_t> samples);
  // Waits until everything queued has been played.
  Status drain();

  struct Stream;

 private:
  explicit SoundOutput(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

}  // namespace tandor::platform::audio
