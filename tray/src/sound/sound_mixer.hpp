#pragma once
// The sound mixer: plays any number of interface sounds at once through one output stream, on
// its own thread "tandor-sound-mixer", started by the first sound. The stream is opened when a
// sound arrives and closed after two seconds of silence, so an idle client holds no stream.
// Opening, writing and closing happen on that thread alone: a caller only queues, so a slow or
// hung sound server never holds up the UI thread. There is no fallback player: when the output
// cannot be opened the mixer gives up for good and what was queued is not played.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "common/error.hpp"
#include "tray/src/sound/voice_mix.hpp"

namespace tandor::tray {

class MixerOutput {
 public:
  virtual ~MixerOutput() = default;
  // Plays one block, waiting while the output's queue is full.
  virtual Status write(std::span<const std::int16_t> block) = 0;
};

using MixerOutputOpener = std::function<Result<std::unique_ptr<MixerOutput>>()>;

// Where the sound players hand their sounds.
class VoiceSink {
 public:
  virtual ~VoiceSink() = default;
  // True when the sound was queued; never waits for the output.
  virtual bool enqueue_voice(std::span<const std::uint8_t> wav, float gain) = 0;
  // The mixer gave up or could not be started.
  virtual bool unavailable() const = 0;
};

class SoundMixer final : public VoiceSink {
 public:
  // 200 silent blocks: 2 s.
  static constexpr std::size_t kIdleBlocks = 200;

  explicit SoundMixer(MixerOutputOpener opener);
  // Stops and joins the mixer thread (the process-wide mixer is never destroyed).
  ~SoundMixer() override;
  SoundMixer(const SoundMixer&) = delete;
  SoundMixer& operator=(const SoundMixer&) = delete;

  // Queues a WAV image that lives for the whole process and wakes the mixer thread, which opens
  // the output when it is closed. False once the mixer has given up.
  bool enqueue_voice(std::span<const std::uint8_t> wav, float gain) override;
  bool unavailable() const override;
  bool output_open() const;

 private:
  enum class OutputState { Closed, Opening, Open, Failed };
  bool ensure_started();
  void run();
  void play_until_idle(MixerOutput& output, std::unique_lock<std::mutex>& lock);

  MixerOutputOpener opener_;
  mutable std::mutex mutex_;  // the voice lock
  std::condition_variable changed_;
  VoiceMix voices_;
  OutputState state_ = OutputState::Closed;
  bool stopping_ = false;
  std::once_flag start_once_;
  bool ready_ = false;
  std::atomic<bool> start_failed_ = false;
  std::thread thread_;
};

// The process's mixer, on the default PulseAudio sink.
SoundMixer& process_sound_mixer();

}  // namespace tandor::tray
