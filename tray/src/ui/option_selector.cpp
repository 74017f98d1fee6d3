/*
 * Builds a bordered track whose row holds an absolutely placed highlight and, after it, the
 * caller's options. The highlight rests at the selected index, and an animation is added only for
 * a real change of index. Nothing is remembered here: the caller supplies both the selection and
 * the index to slide from.
 */
#include "tray/src/ui/option_selector.hpp"

#include <chrono>

#include <fmt/format.h>

#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/client_animation.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/palette.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using palette::color;

// The outer box spans the highlight's full width and centres the 14 px bar, so the bar stays in
// the middle however many options there are.
ui::Element accent_bar() {
  return ui::div()
      .absolute()
      .left(ui::px(0))
      .right(ui::px(0))
      .bottom(ui::px(4))
      .flex_row()
      .justify_center()
      .child(ui::div().w(14).h(2).rounded(9999).bg(color(palette::kAccent)));
}

}  // namespace

std::string selector_slide_id(std::string_view selector, std::size_t from, std::size_t to) {
  return fmt::format("{}-{}-{}", selector, from, to);
}

ui::Element option_selector(std::string_view selector_id, std::size_t selected, std::optional<std::size_t> slide_origin,
                            std::vector<ui::Element> options) {
  // An empty list counts as one option, which avoids a division by zero below; four options give a
  // highlight 25% wide.
  const std::size_t n = options.empty() ? 1 : options.size();
  const float count = static_cast<float>(n);
  ui::Element highlight = small_shadow(ui::div()
                                           .id(std::string(selector_id) + "-highlight")
                                           .absolute()
                                           .top(ui::px(0))
                                           .bottom(ui::px(0))
                                           .h(ui::percent(100))
                                           .w(ui::percent(100.0f / count))
                                           .left(ui::percent(slide_fraction(selected, selected, count, 1) * 100.0f))
                                           .rounded(5)
                                           .bg(color(0x29292F))
                                           .border(1, color(palette::kBorderHover))
                                           .child(accent_bar()));
  // The setting is read only when a slide could be shown.
  if (slide_origin && *slide_origin != selected && client_area_animation()) {
    // The id holds both indices, so a different pair starts its own animation. The resting left
    // position set above is what shows when no slide is added.
    highlight.animate(eased_once(selector_slide_id(selector_id, *slide_origin, selected), 280ms),
                                             slide_left_fraction(*slide_origin, selected, count));
  }
  // The highlight goes in first so that the options paint over it; being absolute, it takes no
  // room in the flex row.
  ui::Element row = ui::div().flex_row().relative().size_full().child(std::move(highlight));
  for (ui::Element& option : options) row.child(std::move(option));
  return ui::div()
      .h(40)
      .no_shrink()
      .p(3)
      .rounded(6)
      .bg(color(0x111114))
      .border(1, color(palette::kBorder))
      .child(std::move(row));
}

}  // namespace tandor::tray
