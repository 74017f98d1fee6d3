#pragma once
// The buttons of the controls: close at the top right; along the bottom, the speaker with the
// volume slider that opens from it on the left and the pin and full-screen buttons on the right.

#include <optional>
#include <vector>

#include "engine/src/overlay/composition/composition_layout.hpp"

namespace tandor::engine::overlay {

std::optional<Layer> draw_close_button(const OverlayState& state, const CompositionLayout& layout);

// The speaker's pill, wide enough for the slider while it is open, and the hit rectangles of the
// speaker, the slider and the zone that opens it.
struct SoundControls {
  std::optional<Layer> volume;
  std::vector<ControlRect> hits;
};
SoundControls draw_sound_controls(const OverlayState& state, const CompositionLayout& layout);

// On a narrow frame the open slider reaches under these, so they fade and stop taking clicks.
struct WindowButtons {
  std::optional<Layer> pin;
  std::optional<Layer> full_screen;
  bool clickable = false;
};
WindowButtons draw_window_buttons(const OverlayState& state, const CompositionLayout& layout);

}  // namespace tandor::engine::overlay
