/*
 * Builds glyph buttons in two sizes. Both public functions choose only the box, the text size and,
 * for the larger one, the font, then pass that box to one shared helper that adds the common look,
 * the hover wash and the glyph, so a change to the helper shows in both kinds.
 */
#include "tray/src/ui/titlebar_buttons.hpp"

#include <string>

#include "tray/src/ui/hover_wash/hover_wash.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"

namespace tandor::tray {
namespace {

using palette::color;

// Glyph text that lights up under the pointer and, in keyboard-navigation mode, shows focus as
// accent text on the wash colour.
ui::Element glyph_button(const ui::Window& window, ui::Element base, std::string_view id, std::string_view glyph,
                         std::uint32_t wash_colour) {
  ui::Element e = std::move(base)
                      .rounded(6)
                      .flex()
                      .center()
                      .text_color(color(palette::kTextSecondary))
                      .cursor(ui::Cursor::PointingHand)
                      .hover([](ui::Style& s) { s.text.color = color(palette::kText); });
  // The mode is read while the element is built, so a button built before the mode changes keeps
  // the look it was given.
  if (keyboard_navigation()) {
    e.focus_look([wash_colour](ui::Style& s) {
      s.text.color = color(palette::kAccent);
      s.background = color(wash_colour);
    });
  }
  return hover_wash_outline(window, std::move(e), id, wash_colour).child(ui::text(std::string(glyph)));
}

}  // namespace

ui::Element titlebar_icon_button(const ui::Window& window, std::string_view id, std::string_view glyph,
                                 std::uint32_t wash_colour) {
  return glyph_button(window, ui::div().w(38).h(36).font_family("Segoe UI Symbol").text_size(15), id, glyph,
                      wash_colour);
}

ui::Element mini_glyph_button(const ui::Window& window, std::string_view id, std::string_view glyph) {
  // no_shrink keeps the square at its full size when the row around it runs short of space.
  return glyph_button(window, ui::div().size(20).no_shrink().text_size(12), id, glyph, palette::kWash);
}

}  // namespace tandor::tray
