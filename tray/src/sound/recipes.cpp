/*
 * Holds the notes and mix settings of the sounds in constant tables and looks them up by enum
 * value. A recipe keeps only a span of its notes, so the note arrays must have static storage. The
 * last onset of a recipe is worked out here too, and the quiet time after a cue is built on it.
 */
#include "tray/src/sound/recipes.hpp"

#include <algorithm>

namespace tandor::tray {
namespace {

constexpr float kCueReverb = 0.12f;
constexpr std::uint32_t kCueTailMs = 160;
constexpr float kClickReverb = 0.06f;
constexpr std::uint32_t kClickTailMs = 80;

// StreamEnded mirrors StreamLive: the same pitches with the same gains, struck in reverse order.
// The viewer and menu pairs are built the same way.
constexpr Note kStreamLive[] = {{0, 146.83f, 0.75f}, {90, 185.0f, 0.85f}, {180, 220.0f, 1.0f}};
constexpr Note kStreamEnded[] = {{0, 220.0f, 1.0f}, {90, 185.0f, 0.85f}, {180, 146.83f, 0.75f}};
constexpr Note kWatchConnected[] = {{0, 185.0f, 0.75f}, {70, 220.0f, 0.85f}, {140, 293.66f, 1.0f}};
constexpr Note kViewerArrived[] = {{0, 220.0f, 0.8f}, {70, 293.66f, 1.0f}};
constexpr Note kViewerDeparted[] = {{0, 293.66f, 1.0f}, {70, 220.0f, 0.8f}};
constexpr Note kFriendLive[] = {{0, 220.0f, 0.8f}, {130, 329.63f, 1.0f}};
constexpr Note kFriendRequest[] = {{0, 293.66f, 0.9f}, {110, 293.66f, 1.0f}};
constexpr Note kFriendAdded[] = {{0, 220.0f, 0.7f}, {60, 293.66f, 0.85f}, {120, 369.99f, 1.0f}};
constexpr Note kErrorAlert[] = {{0, 123.47f, 1.0f}, {150, 123.47f, 0.9f}};

// The row number is the enum value, so rows must follow the order of SoundCue. A missing row would
// still compile and leave an empty recipe of level 0 at the end, which renders as silence.
constexpr std::array<SoundRecipe, kSoundCueCount> kCues = {{
    {kStreamLive, 0.34f, kCueReverb, kCueTailMs},
    {kStreamEnded, 0.34f, kCueReverb, kCueTailMs},
    {kWatchConnected, 0.32f, kCueReverb, kCueTailMs},
    {kViewerArrived, 0.25f, kCueReverb, kCueTailMs},
    {kViewerDeparted, 0.25f, kCueReverb, kCueTailMs},
    {kFriendLive, 0.30f, kCueReverb, kCueTailMs},
    {kFriendRequest, 0.27f, kCueReverb, kCueTailMs},
    {kFriendAdded, 0.30f, kCueReverb, kCueTailMs},
    {kErrorAlert, 0.30f, kCueReverb, kCueTailMs},
}};

constexpr Note kNavigateForward[] = {{0, 220.0f, 1.0f}};
constexpr Note kNavigateBack[] = {{0, 164.81f, 1.0f}};
constexpr Note kConfirm[] = {{0, 220.0f, 0.7f}, {45, 293.66f, 1.0f}};
constexpr Note kCopy[] = {{0, 293.66f, 0.75f}, {40, 369.99f, 1.0f}};
constexpr Note kSelect[] = {{0, 246.94f, 1.0f}};
constexpr Note kMenuOpen[] = {{0, 185.0f, 0.75f}, {32, 220.0f, 1.0f}};
constexpr Note kMenuClose[] = {{0, 220.0f, 1.0f}, {32, 185.0f, 0.75f}};

// Rows follow the order of ClickSound. With notes ringing for 90 ms, MenuOpen lasts 32 + 90 + 80 =
// 202 ms.
constexpr std::array<SoundRecipe, kClickSoundCount> kClicks = {{
    {kNavigateForward, 0.17f, kClickReverb, kClickTailMs},
    {kNavigateBack, 0.15f, kClickReverb, kClickTailMs},
    {kConfirm, 0.19f, kClickReverb, kClickTailMs},
    {kCopy, 0.18f, kClickReverb, kClickTailMs},
    {kSelect, 0.11f, kClickReverb, kClickTailMs},
    {kMenuOpen, 0.13f, kClickReverb, kClickTailMs},
    {kMenuClose, 0.12f, kClickReverb, kClickTailMs},
}};

}  // namespace

const SoundRecipe& cue_recipe(SoundCue cue) { return kCues.at(static_cast<std::size_t>(cue)); }
const SoundRecipe& click_recipe(ClickSound click) { return kClicks.at(static_cast<std::size_t>(click)); }

std::uint32_t last_onset_ms(const SoundRecipe& recipe) {
  std::uint32_t last = 0;
  // Taking the maximum means the notes need not be listed by onset; FriendAdded gives 120.
  for (const Note& note : recipe.notes) last = std::max(last, note.start_ms);
  return last;
}

}  // namespace tandor::tray
