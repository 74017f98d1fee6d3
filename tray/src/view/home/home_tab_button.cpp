/*
 * Builds a tab as a row of label and count from its arguments alone, so a change of state shows
 * when the caller builds it again. Active and highlight are separate: the first picks the label's
 * colour and adds the bar, the second colours just the count.
 */
#include "tray/src/view/home/home_tab_button.hpp"

#include <chrono>
#include <string>

#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/view/home/home_units.hpp"

namespace tandor::tray {

using namespace std::chrono_literals;
using palette::color;

ui::Element home_tab_button(std::string_view id, std::string_view label, std::uint64_t count, bool active,
                            bool highlight) {
  // Relative positioning makes the button the box that the absolutely placed bar below measures
  // its edges from.
  ui::Element button = ui::div()
                           .id(std::string(id))
                           .relative()
                           .flex_row()
                           .no_shrink()
                           .items_center()
                           .gap(rem(0.5f))
                           .px(rem(0.75f))
                           .h(40)
                           .text_color(color(active ? palette::kText : palette::kTextSecondary))
                           .cursor(ui::Cursor::PointingHand)
                           .hover([](ui::Style& s) { s.text.color = color(palette::kText); });
  // Read while building, so a switch to or from keyboard use shows at the next render.
  if (keyboard_navigation()) {
    button.focus_look([](ui::Style& s) {
      s.background = color(palette::kWash);
      s.text.color = color(palette::kText);
    });
  }
  button.child(ui::text(std::string(label)).text_size(rem(0.875f)).font_weight(600));
  // The minimum width gives narrow counts equal room, so the tab beside this one stays put as
  // digits change.
  button.child(ui::text(std::to_string(count))
                   .min_w(ui::px(14))
                   .font_family("Consolas")
                   .text_size(11)
                   .text_color(color(highlight ? palette::kAccent : palette::kTextSecondary)));
  // The insets equal the button's padding, rem(0.75) = 12 px, so the bar can span the content and
  // no more. The animation id comes from the tab id, which keeps two tabs' bars apart.
  if (active) {
    button.child(ui::div()
                     .absolute()
                     .left(ui::px(rem(0.75f)))
                     .right(ui::px(rem(0.75f)))
                     .bottom(ui::px(0))
                     .flex()
                     .justify_center()
                     .child(ui::div()
                                .id(std::string(id) + "-underline")
                                .h(2)
                                .rounded(9999)
                                .bg(color(palette::kAccent))
                                .animate(eased_once(std::string(id) + "-underline", 280ms), grow_width)));
  }
  return button;
}

}  // namespace tandor::tray
