#pragma once
// The interface sounds as recipes of struck notes: nine cues for events and seven clicks for
// interactions, rendered at start-up (no audio file ships with the client).

#include <array>
#include <cstdint>
#include <span>

namespace tandor::tray {

struct Note {
  std::uint32_t start_ms;
  float frequency_hz;
  float gain;
};

struct SoundRecipe {
  std::span<const Note> notes;
  float level;       // peak of the finished sound, full scale 1.0
  float reverb_mix;  // 0 or less: no reverb and no tail
  std::uint32_t tail_ms;
};

enum class SoundCue : std::uint8_t {
  StreamLive = 0,
  StreamEnded = 1,
  WatchConnected = 2,
  ViewerArrived = 3,
  ViewerDeparted = 4,
  FriendLive = 5,
  FriendRequest = 6,
  FriendAdded = 7,
  ErrorAlert = 8,
};
inline constexpr std::size_t kSoundCueCount = 9;

enum class ClickSound : std::uint8_t {
  NavigateForward = 0,
  NavigateBack = 1,
  Confirm = 2,
  Copy = 3,
  Select = 4,
  MenuOpen = 5,
  MenuClose = 6,
};
inline constexpr std::size_t kClickSoundCount = 7;
// Stored with a click handler in place of a ClickSound: the handler plays nothing.
inline constexpr std::uint8_t kNoClick = 255;

const SoundRecipe& cue_recipe(SoundCue cue);
const SoundRecipe& click_recipe(ClickSound click);

// The largest note onset of a recipe, in ms (0 without notes).
std::uint32_t last_onset_ms(const SoundRecipe& recipe);

}  // namespace tandor::tray
