/*
 * Draws the switch in its final position for the current model->audio_haptics and, when asked to
 * slide, adds animations that lead from the opposite position to it. Without animation the look is
 * therefore already right. A click hands the drawn state to flip_interface_sounds.
 */
#include "tray/src/view/settings/interface_sounds_switch.hpp"

#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/listener.hpp"

namespace tandor::tray {

using palette::color;
using namespace std::chrono_literals;

ui::Element render_interface_sounds_switch(const std::shared_ptr<Tandor>& model, bool sliding) {
  // Captured by the click handler too, so the flip starts from the state that was on screen.
  const bool on = model->audio_haptics;
  const float state = on ? 1.0f : 0.0f;
  // Part of the animation ids, so turning on and turning off count as different animations and
  // each toggle plays anew.
  const std::string suffix = on ? "true" : "false";
  ui::Element fill = ui::div()
                         .id("interface-sounds-fill")
                         .absolute()
                         .inset(0)
                         .rounded(9999)
                         .bg(ui::LinearGradient{90, color(palette::kAccentLight), 0, color(palette::kAccent), 1})
                         .opacity(state);
  // The knob of 16 keeps a margin of 3 all round: in the track of 22 by 40, top 3 leaves 3 below,
  // and left 21 leaves 40 - 21 - 16 = 3 on the right.
  ui::Element knob = small_shadow(ui::div()
                                      .id("interface-sounds-knob")
                                      .absolute()
                                      .top(ui::px(3))
                                      .left(ui::px(on ? 21 : 3))
                                      .size(16)
                                      .rounded(9999)
                                      .bg(color(palette::kText)));
  // When just turned on, state is 1: the fill fades from 0 to 1 and the knob runs from 3 to 3 + 18
  // = 21. When turned off, both run the other way.
  if (sliding) {
    fill.animate(eased_once("interface-sounds-fill-" + suffix, 280ms), fade_between(1.0f - state, state));
    knob.animate(eased_once("interface-sounds-knob-" + suffix, 280ms), slide_left_px(1.0f - state, state, 18, 3));
  }
  ui::Element track = ui::div()
                          .id("interface-sounds")
                          .relative()
                          .w(40)
                          .h(22)
                          .no_shrink()
                          .rounded(9999)
                          .bg(color(palette::kBorderHover))
                          .cursor(ui::Cursor::PointingHand)
                          .tab_stop(0)
                          .hover([](ui::Style& s) { s.background = color(0x45454C); });
  if (keyboard_navigation()) {
    // The "on" fill covers the track, so while on the focus shows as a ring around it.
    if (on)
      track.focus_look([](ui::Style& s) { s.shadows.push_back({color(palette::kTextSecondary), 0, 0, 0, 2}); });
    else
      track.focus_look([](ui::Style& s) { s.background = color(palette::kTextSecondary); });
  }
  // The knob is added after the fill so that it stays visible on top of it.
  return std::move(track).child(std::move(fill)).child(std::move(knob)).on_click(
      view_click(model, 4, [on](Tandor& t) { flip_interface_sounds(t, on); }));
}

}  // namespace tandor::tray
