/*
 * Picks the rendered buffer for a cue or click and hands it to the sink with a gain. A queued cue
 * records when its quiet time ends, under quiet_lock_, and a click reads that time to choose its
 * gain. The free functions forward to one process-wide object.
 */
#include "tray/src/sound/interface_sounds.hpp"

#include <chrono>

#include "tray/src/sound/sound_tables.hpp"

namespace tandor::tray {
namespace {

constexpr std::uint32_t kQuietAfterLastOnsetMs = 200;
constexpr float kQuietClickGain = 0.5f;

}  // namespace

InterfaceSounds::InterfaceSounds(const Clock& clock, VoiceSink& sink) : clock_(clock), sink_(sink) {}

void InterfaceSounds::play_cue(SoundCue cue) {
  std::lock_guard lock(quiet_lock_);
  const WavBuffer& wav = cue_sounds().at(static_cast<std::size_t>(cue));
  // A refused cue leaves the quiet time as it was, so clicks are not softened for a cue that will
  // not sound.
  if (!sink_.enqueue_voice(wav, 1.0f)) return;
  // For StreamLive the last onset is 180 ms, so clicks stay soft for 180 + 200 = 380 ms.
  const auto quiet = std::chrono::milliseconds(last_onset_ms(cue_recipe(cue)) + kQuietAfterLastOnsetMs);
  quiet_until_ = clock_.monotonic_now() + quiet;
}

void InterfaceSounds::play_click(ClickSound click) {
  if (!enabled_.load()) return;
  std::optional<Clock::MonotonicTime> quiet_until;
  {
    // A cue being queued (perhaps still being rendered) holds the lock: the click is dropped.
    std::unique_lock lock(quiet_lock_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    quiet_until = quiet_until_;
  }
  float gain = 1.0f;
  if (quiet_until && clock_.monotonic_now() < *quiet_until) {
    if (sink_.unavailable()) return;
    gain = kQuietClickGain;
  }
  (void)sink_.enqueue_voice(click_sounds().at(static_cast<std::size_t>(click)), gain);
}

InterfaceSounds& process_interface_sounds() {
  static InterfaceSounds* sounds = new InterfaceSounds(system_clock(), process_sound_mixer());
  return *sounds;
}

void play_cue(SoundCue cue) { process_interface_sounds().play_cue(cue); }
void play_click(ClickSound click) { process_interface_sounds().play_click(click); }

void play_click_byte(std::uint8_t click) {
  // The range check comes before the cast, because the table lookup throws on an index outside the
  // table.
  if (click < kClickSoundCount) play_click(static_cast<ClickSound>(click));
}

void set_interface_sounds_enabled(bool enabled) { process_interface_sounds().set_enabled(enabled); }
bool interface_sounds_enabled() { return process_interface_sounds().enabled(); }

}  // namespace tandor::tray
