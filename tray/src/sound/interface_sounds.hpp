#pragma once
// Playing the interface sounds: cues always play; clicks only while the interface-sounds
// preference is on, and at half volume during a cue's quiet time (its last note onset + 200 ms)
// so that the cue stays in front.

#include <atomic>
#include <mutex>
#include <optional>

#include "common/clock.hpp"
#include "tray/src/sound/recipes.hpp"
#include "tray/src/sound/sound_mixer.hpp"

namespace tandor::tray {

class InterfaceSounds {
 public:
  InterfaceSounds(const Clock& clock, VoiceSink& sink);

  // Callable from any thread.
  void play_cue(SoundCue cue);
  void play_click(ClickSound click);

  void set_enabled(bool enabled) { enabled_.store(enabled); }
  bool enabled() const { return enabled_.load(); }

 private:
  const Clock& clock_;
  VoiceSink& sink_;
  std::atomic<bool> enabled_ = true;
  std::mutex quiet_lock_;  // taken before the mixer's voice lock, never the other way round
  std::optional<Clock::MonotonicTime> quiet_until_;
};

// The process's sounds, on the real clock and the process's mixer.
InterfaceSounds& process_interface_sounds();

void play_cue(SoundCue cue);
void play_click(ClickSound click);
// A click byte as stored with a handler: 255 (or any byte that names no click) plays nothing.
void play_click_byte(std::uint8_t click);
// The "Audio haptics" preference, which gates the clicks of the whole process.
void set_interface_sounds_enabled(bool enabled);
bool interface_sounds_enabled();

}  // namespace tandor::tray
