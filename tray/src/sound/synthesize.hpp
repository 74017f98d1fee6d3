#pragma once
// The synthesizer of the interface sounds: short struck tones (inharmonic partials, a sub-octave
// body, a noise transient, a quick pitch drop) and a small reverb, rendered in single precision
// into a 44.1 kHz mono 16-bit WAV image. Built with -ffp-contract=off so every machine renders
// the same samples.

#include <cstdint>
#include <vector>

#include "tray/src/sound/recipes.hpp"

namespace tandor::tray {

inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::uint32_t kSoundSampleRate = 44100;

using WavBuffer = std::vector<std::uint8_t>;

// trunc(ms * 44100 / 1000).
std::size_t samples_for_ms(std::uint32_t ms);

WavBuffer synthesize_cue(const SoundRecipe& recipe);

}  // namespace tandor::tray
