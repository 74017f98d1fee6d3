/*
 * Builds a figure from a ring above a box with rounded upper corners, both measured in u, the
 * scaled size.
 */
#include "tray/src/ui/person_figure.hpp"

#include "tray/src/ui/palette.hpp"

namespace tandor::tray {

ui::Element person_outline_figure(float size, std::uint32_t colour, float left, float scale) {
  const float u = size * scale;
  const ui::Color line = palette::color(colour);
  // The bottom inset uses size, not u, so figures of different scale share a baseline. The head is
  // centred: 0.1 + 0.13 is half of 0.46.
  return ui::div()
      .absolute()
      .left(ui::px(left))
      .bottom(ui::px(0.18f * size))
      .w(0.46f * u)
      .h(0.6f * u)
      .child(ui::div().absolute().top(ui::px(0)).left(ui::px(0.1f * u)).size(0.26f * u).rounded(9999).border(1, line))
      .child(ui::div()
                 .absolute()
                 .bottom(ui::px(0))
                 .left(ui::px(0))
                 .w(0.46f * u)
                 .h(0.24f * u)
                 .rounded(ui::Corners{0.23f * u, 0.23f * u, 0, 0})
                 .border(1, line));
}

}  // namespace tandor::tray
