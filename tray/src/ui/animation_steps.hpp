#pragma once
// The shared animation steps and easings: each step changes one to three style fields for an
// eased progress t and keeps everything else. Header-only and allocation-free: steps run every
// frame for every animating element, and the hover wash uses them too.

#include <chrono>
#include <cmath>
#include <string>

#include "platform/ui/element.hpp"

namespace tandor::tray {

inline float ease_out_quint(float p) {
  const float q = 1.0f - p;
  return 1.0f - q * q * q * q * q;
}

// One breath per period: starts at m + r/2, peaks at m + r at a quarter, bottoms at m at three
// quarters, and comes back, so repeated periods join smoothly.
inline float breathe_value(float p, float minimum, float range) {
  const float s = std::sin(6.2831855f * p);
  const float b = ((s + s * s * s) / 2.0f + 1.0f) / 2.0f;
  return minimum + range * b;
}
inline ui::Easing breathe_between(float minimum, float range) {
  return [minimum, range](float p) { return breathe_value(p, minimum, range); };
}
inline ui::Easing ease_out_quint_easing() { return [](float p) { return ease_out_quint(p); }; }

inline void fade_in(ui::Style& s, float t) { s.opacity = t; }
inline void fade_in_image(ui::Style& s, float t) { s.opacity = t; }
inline ui::AnimationStep fade_toggle(bool in) {
  return [in](ui::Style& s, float t) { s.opacity = in ? t : 1.0f - t; };
}
inline ui::AnimationStep fade_scaled(float k) {
  return [k](ui::Style& s, float t) { s.opacity = t * k; };
}
inline ui::AnimationStep fade_between(float a, float b) {
  return [a, b](ui::Style& s, float t) { s.opacity = a + (b - a) * t; };
}
inline void fade_slide_up(ui::Style& s, float t) {
  s.opacity = t;
  s.layout.inset.top = ui::px((1.0f - t) * 6.0f);
}
inline void fade_slide_in_8(ui::Style& s, float t) {
  s.opacity = t;
  s.layout.inset.left = ui::px((1.0f - t) * 8.0f);
}
inline ui::AnimationStep fade_slide_in(float distance) {
  return [distance](ui::Style& s, float t) {
    s.opacity = t;
    s.layout.inset.left = ui::px((1.0f - t) * distance);
  };
}
inline void grow_width(ui::Style& s, float t) { s.layout.width = ui::percent(t * 100.0f); }
inline ui::AnimationStep slide_left_px(float x0, float x1, float scale, float offset) {
  return [=](ui::Style& s, float t) { s.layout.inset.left = ui::px((x0 + (x1 - x0) * t) * scale + offset); };
}
inline float slide_fraction(std::size_t from, std::size_t to, float count, float t) {
  const float a = static_cast<float>(from) / count;
  const float b = static_cast<float>(to) / count;
  return a + (b - a) * t;
}
inline ui::AnimationStep slide_left_fraction(std::size_t from, std::size_t to, float count) {
  return [=](ui::Style& s, float t) { s.layout.inset.left = ui::percent(slide_fraction(from, to, count, t) * 100.0f); };
}

// A one-shot animation of `duration` with ease-out quint, the kind most entries use.
inline ui::Animation eased_once(std::string id, std::chrono::milliseconds duration) {
  return ui::Animation{std::move(id), duration, false, ease_out_quint_easing()};
}
// `step`: the least change of the value that shows, so the breath is drawn only that often.
inline ui::Animation breathing(std::string id, std::chrono::milliseconds period, float minimum, float range,
                               float step = 0) {
  return ui::Animation{std::move(id), period, true, breathe_between(minimum, range), step};
}

// Entries of a list come in one after another: 220 ms + 60 ms for each place, up to the sixth.
inline std::chrono::milliseconds staggered_entry(std::size_t position) {
  return std::chrono::milliseconds(220 + 60 * std::min<std::size_t>(position, 6));
}

// The look of a friend row while another friend's row is dragged over it; a row dragged over
// itself keeps its look.
inline void friend_drop_target_look(ui::Style& s, std::string_view row_friend, std::string_view dragged_friend) {
  if (row_friend == dragged_friend) return;
  s.background = ui::Color::rgb(0x232327);
  s.border_color = ui::Color::rgb(0xFF5A1F);
}
// Registers that look for drags carrying a `Drag`; `dragged_id` reads the friend id from one.
template <class Drag, class DraggedId>
ui::Element friend_drop_target_style(ui::Element element, std::string row_friend, DraggedId dragged_id) {
  return std::move(element).drag_over<Drag>(
      [row_friend = std::move(row_friend), dragged_id](ui::Style& s, const Drag& drag) {
        friend_drop_target_look(s, row_friend, dragged_id(drag));
      });
}

}  // namespace tandor::tray
