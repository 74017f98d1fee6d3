#pragma once
// The rendered sounds, built once per process and never freed: the mixer plays them in place.

#include <array>

#include "tray/src/sound/synthesize.hpp"

namespace tandor::tray {

using CueTable = std::array<WavBuffer, kSoundCueCount>;
using ClickTable = std::array<WavBuffer, kClickSoundCount>;

CueTable build_cue_table();
ClickTable build_click_table();

// The process's tables, rendered on first use; a second thread that needs one while it is being
// rendered waits for it.
const CueTable& cue_sounds();
const ClickTable& click_sounds();

// Renders both tables (cues first), so the first sound does not stall its caller.
void prepare_sounds();
// Runs prepare_sounds on the thread "tandor-sound-prepare", which ends when both tables exist.
// Without a thread each table is rendered on its first use instead.
void start_sound_preparation();

}  // namespace tandor::tray
