/*
 * Builds the tray's buttons from a few shared recipes. Each builder sets size and colours, adds
 * the keyboard-focus look, passes the element to a hover-wash helper together with its id, and
 * puts the label in last. The small neutral buttons share neutral_small and the two wide ones
 * share full_width; the rest spell out their own style. choice_chip differs in that it sets its id
 * itself and takes no wash.
 */
#include "tray/src/ui/buttons.hpp"

#include "tray/src/ui/hover_wash/hover_wash.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"

namespace tandor::tray {
namespace {

using palette::color;

// Looks are stored and run later, so the colour value is captured by copy; the style fields they
// don't name keep their values.
ui::Look border_look(std::uint32_t rgb) {
  return [rgb](ui::Style& s) { s.border_color = color(rgb); };
}
ui::Look fill_look(std::uint32_t rgb) {
  return [rgb](ui::Style& s) { s.background = color(rgb); };
}

// The mode is read while the button is being built, so a switch between mouse and keyboard shows
// only once the view builds its buttons again.
ui::Element with_focus_look(ui::Element e, ui::Look look) {
  if (!keyboard_navigation()) return e;
  return std::move(e).focus_look(std::move(look));
}

ui::Element label(std::string_view text) { return ui::text(std::string(text)); }

// Shared base of the neutral buttons, sized by its content and padding. The id goes to the wash
// helper and is not set here, so this function must not return before that call.
ui::Element neutral_small(const ui::Window& window, std::string id, ui::Element content) {
  ui::Element e = ui::div()
                      .flex()
                      .no_shrink()
                      .center()
                      .py(4)
                      .px(8)
                      .rounded(6)
                      .border(1, color(palette::kBorder))
                      .text_size(12)
                      .text_color(color(palette::kTextSecondary))
                      .cursor(ui::Cursor::PointingHand)
                      .hover([](ui::Style& s) {
                        // Hovering changes the text and border here, while the background is left
                        // to the wash.
                        s.text.color = color(palette::kText);
                        s.border_color = color(palette::kAccentDark);
                      });
  e = with_focus_look(std::move(e), border_look(palette::kAccent));
  return hover_wash_button(window, std::move(e), std::move(id), palette::kWash).child(std::move(content));
}

// Holds only what the two wide buttons have in common: 44 px high, the parent's full width,
// centred content. Fill, border, text colour and looks are for the caller to add.
ui::Element full_width(ui::Element e) {
  return std::move(e)
      .flex()
      .items_center()
      .justify_center()
      .w(ui::percent(100))
      .h(44)
      .px(16)
      .rounded(6)
      .cursor(ui::Cursor::PointingHand)
      .font_family("Bahnschrift")
      .text_size(13);
}

}  // namespace

// The calls after neutral_small fix the height and widen its side padding from 8 to 12 px;
// everything else stays as in text_button.
ui::Element indexed_button(const ui::Window& window, std::string id, std::string_view text) {
  return neutral_small(window, std::move(id), label(text)).h(30).px(12);
}

ui::Element text_button(const ui::Window& window, std::string_view id, std::string_view text) {
  return neutral_small(window, std::string(id), label(text));
}

ui::Element action_button(const ui::Window& window, std::string_view id, ui::Element content) {
  return neutral_small(window, std::string(id), std::move(content));
}

// Has no fixed height: 6 px of padding above and below the text gives it. There is no hover look
// either, so the lighter wash is the only colour change under the pointer, and pressing turns the
// fill darker.
ui::Element indexed_button_bold(const ui::Window& window, std::string id, std::string_view text) {
  ui::Element e = ui::div()
                      .py(6)
                      .px(12)
                      .rounded(6)
                      .bg(color(palette::kAccent))
                      .text_color(color(palette::kDarkest))
                      .text_size(12)
                      .font_weight(600)
                      .cursor(ui::Cursor::PointingHand)
                      .pressed(fill_look(palette::kAccentDark));
  e = with_focus_look(std::move(e), fill_look(palette::kAccentLight));
  return hover_wash_button(window, std::move(e), std::move(id), palette::kAccentLight).child(label(text));
}

// Without a fill of its own, the button shows what lies behind it until it is hovered, focused or
// pressed.
ui::Element outline_button(const ui::Window& window, std::string_view id, std::string_view text) {
  ui::Element e = ui::div()
                      .flex()
                      .no_shrink()
                      .center()
                      .h(30)
                      .px(12)
                      .rounded(6)
                      .border(1, color(palette::kAccentDark))
                      .text_color(color(palette::kAccent))
                      .text_size(12)
                      .cursor(ui::Cursor::PointingHand)
                      .hover(border_look(palette::kAccent))
                      .pressed(fill_look(palette::kPressed));
  // Focus uses the same fill colour as the hover wash and the same border as the hover look, so
  // keyboard users see what a hovering pointer would show.
  e = with_focus_look(std::move(e), [](ui::Style& s) {
    s.background = color(palette::kOutlineWash);
    s.border_color = color(palette::kAccent);
  });
  return hover_wash_outline(window, std::move(e), id, palette::kOutlineWash).child(label(text));
}

// The id is fixed, so two of these shown together would share one id, and with it the key of their
// wash.
ui::Element signin_button(const ui::Window& window, std::string_view text) {
  ui::Element e = full_width(ui::div())
                      .bg(color(palette::kAccent))
                      .text_color(color(palette::kDarkest))
                      .font_weight(600)
                      .pressed(fill_look(palette::kAccentDark));
  e = with_focus_look(std::move(e), fill_look(palette::kAccentLight));
  return hover_wash_outline(window, std::move(e), "signin", palette::kAccentLight).child(label(text));
}

ui::Element wide_button(const ui::Window& window, std::string_view id, std::string_view text) {
  ui::Element e = full_width(ui::div())
                      .bg(color(palette::kSurface))
                      .border(1, color(palette::kBorder))
                      .text_color(color(palette::kText))
                      .hover(border_look(palette::kBorderHover))
                      .pressed(fill_look(palette::kPressed));
  // Only the border marks the focus here, whereas the accent-filled buttons change their fill.
  e = with_focus_look(std::move(e), border_look(palette::kAccent));
  return hover_wash_outline(window, std::move(e), id, palette::kWash).child(label(text));
}

// Chips share the width of their row through flex_1 and take its full height, so the row must have
// a height of its own. The selected state shows here only in the brighter text; any marker behind
// the chip is up to the caller.
ui::Element choice_chip(std::string id, std::string_view text, bool selected) {
  ui::Element e = ui::div()
                      .id(std::move(id))
                      .flex()
                      .flex_1()
                      .h(ui::percent(100))
                      .center()
                      .padding({0, 0, 6, 0})
                      .rounded(5)
                      .text_size(12)
                      .font_weight(500)
                      .text_color(color(selected ? palette::kText : palette::kTextSecondary));
  // The setters change e in place, so nothing needs to be assigned back. A selected chip skips
  // them because choosing it again would change nothing.
  if (!selected) {
    e.cursor(ui::Cursor::PointingHand).hover([](ui::Style& s) { s.text.color = color(palette::kText); });
  }
  // Added for selected chips too, so keyboard focus stays visible on the current option.
  e = with_focus_look(std::move(e), [](ui::Style& s) {
    s.text.color = color(palette::kAccent);
    s.background = color(palette::kWash);
  });
  return std::move(e).child(label(text));
}

}  // namespace tandor::tray
