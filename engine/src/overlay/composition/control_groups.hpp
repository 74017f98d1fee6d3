#pragma once
// The kinds of control the composition treats alike. The sound controls and the window buttons
// come first among the kinds, so each group is a range of them.

#include <algorithm>
#include <initializer_list>

#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::overlay {

// The speaker, its opening zone and the slider.
inline bool is_sound_control(ControlKind kind) { return kind <= ControlKind::VolumeSlider; }

// The sound controls and the pin, full-screen and close buttons.
inline bool is_button(ControlKind kind) { return kind <= ControlKind::Close; }

inline bool hovered(const OverlayState& s, std::initializer_list<ControlKind> kinds) {
  return s.hovered_control && std::find(kinds.begin(), kinds.end(), *s.hovered_control) != kinds.end();
}

inline bool sound_control_hovered(const OverlayState& s) { return s.hovered_control && is_sound_control(*s.hovered_control); }

}  // namespace tandor::engine::overlay
