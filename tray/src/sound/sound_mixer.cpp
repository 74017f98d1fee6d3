/*
 * Runs one thread that sleeps until a voice is queued, opens the output, mixes and writes blocks
 * until the voices have been idle long enough, then closes it and sleeps again. Callers and the
 * thread share the voices, the output state and the stop flag under mutex_. The thread releases
 * that lock around opening, writing and closing, which may block.
 */
#include "tray/src/sound/sound_mixer.hpp"

#include <array>
#include <system_error>

#include "common/thread_name.hpp"
#include "platform/audio/sound_output.hpp"

namespace tandor::tray {
namespace {

class PulseOutput final : public MixerOutput {
 public:
  explicit PulseOutput(platform::audio::SoundOutput output) : output_(std::move(output)) {}
  Status write(std::span<const std::int16_t> block) override { return output_.write(block); }

 private:
  platform::audio::SoundOutput output_;
};

}  // namespace

SoundMixer::SoundMixer(MixerOutputOpener opener) : opener_(std::move(opener)) {}

SoundMixer::~SoundMixer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SoundMixer::ensure_started() {
  // A failed thread start is caught inside the call, so the flag counts as done and no later sound
  // tries again.
  std::call_once(start_once_, [this] {
    try {
      thread_ = std::thread([this] { run(); });
      ready_ = true;
    } catch (const std::system_error&) {
      start_failed_ = true;
    }
  });
  // Needs no lock: ready_ is written only inside call_once, which every caller has passed by now.
  return ready_;
}

bool SoundMixer::unavailable() const {
  if (start_failed_) return true;
  std::lock_guard lock(mutex_);
  return state_ == OutputState::Failed;
}

bool SoundMixer::output_open() const {
  std::lock_guard lock(mutex_);
  return state_ == OutputState::Open;
}

bool SoundMixer::enqueue_voice(std::span<const std::uint8_t> wav, float gain) {
  if (!ensure_started()) return false;
  std::lock_guard lock(mutex_);
  // Sounds are accepted while the output is closed or opening; they wait in voices_ until it is
  // open.
  if (state_ == OutputState::Failed) return false;
  voices_.add(wav, gain);
  changed_.notify_all();
  return true;
}

void SoundMixer::run() {
  set_current_thread_name("tandor-sound-mixer");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !voices_.empty(); });
    if (stopping_) return;
    state_ = OutputState::Opening;
    lock.unlock();
    auto output = opener_();
    lock.lock();
    if (!output) {
      // Giving up: what was queued is dropped, and later sounds are refused.
      state_ = OutputState::Failed;
      voices_.clear();
      return;
    }
    state_ = OutputState::Open;
    play_until_idle(**output, lock);
    state_ = OutputState::Closed;
    lock.unlock();
    // A sound queued during this unlocked close is not lost: the wait at the top of the loop sees
    // it and opens a new output.
    output->reset();
    lock.lock();
  }
}

void SoundMixer::play_until_idle(MixerOutput& output, std::unique_lock<std::mutex>& lock) {
  std::array<std::int16_t, kMixBlockSamples> block{};
  std::size_t idle = 0;
  while (!stopping_) {
    // Any block that mixes something restarts the count. The 200th idle block in a row returns
    // before being written, with the lock still held, so no sound can slip in before the state
    // becomes Closed.
    idle = voices_.mix_block(block) ? 0 : idle + 1;
    if (idle >= kIdleBlocks) return;
    lock.unlock();
    // A failed write is not retried: the next block follows, and silence closes the output.
    (void)output.write(block);
    lock.lock();
  }
}

SoundMixer& process_sound_mixer() {
  // Kept on the heap without being freed, so process exit does not run the destructor and wait for
  // a blocked write.
  static SoundMixer* mixer = new SoundMixer([]() -> Result<std::unique_ptr<MixerOutput>> {
    auto output = platform::audio::SoundOutput::open("interface sounds");
    if (!output) return fail(output.error());
    return std::make_unique<PulseOutput>(std::move(*output));
  });
  return *mixer;
}

}  // namespace tandor::tray
