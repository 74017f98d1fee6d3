#pragma once
// Records the sound of one program and of the processes it started, and nothing else: PulseAudio
// is asked to report every playback stream as it comes, changes and goes; a stream whose process
// (`application.process.id`) is the program or a descendant of it is recorded on its own from
// its sink's monitor, and what is recorded goes into the mixer. Everything here runs on
// PulseAudio's own thread; the mixer is all it shares.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/error.hpp"
#include "engine/src/capture/sound_mixer.hpp"

namespace tandor::engine::capture {

// More playback streams than a real program opens at once; streams beyond it go unheard.
inline constexpr std::size_t kMaxFollowedStreams = 32;

class ProgramSound {
 public:
  // Connects to the sound server (failing with its reason when it cannot be reached within a few
  // seconds) and follows `root`'s process tree from then on, leaving out the desktop client's
  // (`client`) own sounds.
  static Result<std::unique_ptr<ProgramSound>> start(std::uint32_t root, std::optional<std::uint32_t> client,
                                                     std::shared_ptr<SoundMixer> mixer);
  ~ProgramSound();  // stops recording and disconnects
  ProgramSound(const ProgramSound&) = delete;
  ProgramSound& operator=(const ProgramSound&) = delete;

  struct State;

 private:
  explicit ProgramSound(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tandor::engine::capture
