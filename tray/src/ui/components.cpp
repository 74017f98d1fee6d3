/*
 * Supplies the small parts that the tray's views are put together from: dots, badges, boxes,
 * lists, avatars, the home card and scroll shading. Most functions build a new element from plain
 * values and keep no state, so a view calls them again at each render. Others, such as
 * disabled_look and small_shadow, take a finished element and return it changed, which makes their
 * place in the chain matter. Scroll shading depends on a handle that the caller shares between the
 * scrolling element and the overlay.
 */
#include "tray/src/ui/components.hpp"

#include <QString>
#include <chrono>

#include "common/unicode.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/person_figure.hpp"
#include "tray/src/ui/scroll_fade.hpp"
#include "tray/src/ui/stroke_icons.hpp"
#include "tray/src/ui/text_styles.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using palette::color;

constexpr float kRound = 9999;

}  // namespace

ui::Element status_dot(std::uint32_t colour) { return ui::div().size(6).rounded(kRound).bg(color(colour)); }

// Without animation the dot rests at 0.7, close to the middle of the breath's range of 0.35 to 1.
// The last argument limits redrawing to opacity changes of at least 1/255.
ui::Element live_pulse(bool animate) {
  ui::Element dot = status_dot(palette::kLive);
  if (!animate) return std::move(dot).opacity(0.7f);
  return std::move(dot).animate_opacity(breathing("live-pulse", 1600ms, 0.35f, 0.65f, 1.0f / 255));
}

// The outer box is 4 px larger than the inner ring: 1 px of border and 1 px of gap on each side.
// The ring's thickness follows its size but never drops below 1.5 px: size 10 gives 2.2, while
// size 6 would give 1.32 and gets 1.5.
ui::Element ringed_circle(float size) {
  return ui::div()
      .flex()
      .center()
      .no_shrink()
      .size(size + 4)
      .rounded(kRound)
      .border(1, color(palette::kAccentDark))
      .child(ui::div().size(size).rounded(kRound).border(std::max(0.22f * size, 1.5f), color(palette::kAccent)));
}

ui::Element round_badge() {
  return ui::div()
      .flex()
      .center()
      .size(28)
      .rounded(kRound)
      .bg(color(palette::kDarkest))
      .border(1, color(palette::kAccent))
      .child(ui::text("→").text_size(13).text_color(color(palette::kAccent)));
}

ui::Element panel_box() {
  return ui::div().flex_col().gap(4).p(12).rounded(6).bg(color(palette::kSurface)).border(1, color(palette::kBorder));
}

// Lines go between rows only, so three rows get two lines and a single row gets none. An empty
// list still returns the bordered box, so callers that want nothing shown must leave it out
// themselves.
ui::Element divided_list(std::vector<ui::Element> rows) {
  ui::Element list = ui::div().flex_col().no_shrink().rounded(8).bg(color(palette::kSurface)).border(1, color(palette::kBorder));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) list.child(ui::div().h(1).margin({0, 16, 0, 16}).bg(color(0x222226)));
    list.child(std::move(rows[i]));
  }
  return list;
}

// Takes the first code point, not the first byte, so a name starting with "é" stays whole.
// Upper-casing can lengthen the text: "ß" becomes "SS". A question mark stands in when no
// character can be decoded.
std::string avatar_initial(std::string_view name) {
  std::size_t pos = 0;
  const auto first = unicode::decode_next(name, pos);
  if (!first) return "?";
  std::string one;
  unicode::append_utf8(one, *first);
  return QString::fromUtf8(one.data(), static_cast<qsizetype>(one.size())).toUpper().toStdString();
}

// The picture is 2 px smaller than the frame to leave room for the 1 px border on both sides, so a
// 40 px avatar holds a 38 px picture. Without a picture the initial is drawn at 0.42 of the size,
// here 16.8 px.
ui::Element avatar_circle(const ui::Picture& picture, std::string_view name, float size) {
  ui::Element frame = ui::div()
                          .flex()
                          .center()
                          .no_shrink()
                          .size(size)
                          .rounded(kRound)
                          .overflow_hidden()
                          .bg(color(palette::kWash))
                          .border(1, color(palette::kBorder));
  if (picture) {
    return std::move(frame).child(ui::image(picture, ui::ObjectFit::Cover)
                                      .size(size - 2)
                                      .rounded(kRound)
                                      .animate(eased_once("avatar-in", 220ms), fade_in_image));
  }
  return std::move(frame).child(
      colored_text(avatar_initial(name), palette::kText).font_family("Bahnschrift").font_weight(600).text_size(0.42f * size));
}

// Builds the inner column first and the scrolling area around it last. That order matters for the
// id, which is still needed for the column's animation name before it is moved into the area. The
// column is positioned relative because fade_slide_up animates its top inset from 6 px to 0.
ui::Element home_card(std::string id, std::string_view heading, std::string_view body,
                      std::optional<std::string_view> footer) {
  ui::Element people = ui::div()
                           .relative()
                           .size(22)
                           .no_shrink()
                           .child(person_outline_figure(22, palette::kAccent, 9.24f, 0.82f))
                           .child(person_outline_figure(22, palette::kAccent, 0, 1));
  // At least as tall as the area, with its content centred in it: a taller column grows from the
  // area's top, so scrolling reaches all of it (centring it in the area would push its top out
  // of reach above the scroll origin).
  ui::Element column = ui::div()
                           .flex_col()
                           .items_center()
                           .justify_center()
                           .no_shrink()
                           .min_h(ui::percent(100))
                           .gap(12)
                           .max_w(ui::px(320))
                           .relative()
                           .animate(eased_once(id + "-in", 220ms), fade_slide_up)
                           .child(ui::div()
                                      .flex()
                                      .center()
                                      .size(56)
                                      .rounded(kRound)
                                      .bg(color(palette::kSurface))
                                      .border(1, color(palette::kBorder))
                                      .child(std::move(people)))
                           .child(heading_text(heading, 15))
                           .child(ui::text(std::string(body))
                                      .text_size(12)
                                      .text_color(color(palette::kTextSecondary))
                                      .text_align(ui::TextAlign::Center));
  // The text is copied into a string, since the element outlives the view passed in.
  if (footer) {
    column.child(ui::div()
                                         .margin({4, 0, 0, 0})
                                         .flex_row()
                                         .items_center()
                                         .gap(8)
                                         .py(8)
                                         .px(12)
                                         .rounded(6)
                                         .bg(color(palette::kSurface))
                                         .border(1, color(palette::kBorder))
                                         .child(stroke_icon(ICON_ENTER, palette::kTextSecondary))
                                         .child(ui::text(std::string(*footer))
                                                    .text_size(12)
                                                    .text_color(color(palette::kTextSecondary))));
  }
  // The zero minimum height lets this flex item become shorter than its content; without it the
  // area would grow with the column and have nothing to scroll.
  return ui::div()
      .id(std::move(id))
      .flex_1()
      .min_h(ui::px(0))
      .overflow_y_scroll()
      .flex_col()
      .items_center()
      .child(std::move(column));
}

// The callback keeps its own copy of the handle and asks it at paint time, so the shade follows
// the scroll position without a new element being built.
ui::Element scroll_shade_overlay(ui::ScrollHandle scroll) {
  return ui::canvas([scroll](ui::Rect, ui::PaintContext& paint) { paint_scroll_fade(scroll, paint); })
      .absolute()
      .top(ui::px(0))
      .left(ui::px(0))
      .size_full();
}

// The scroller must already be tied to the same handle, because nothing here connects them. It
// goes in before the overlay, so the shade is painted on top. The reveal margin equals the fade's
// depth at the top and bottom, so an item scrolled into view does not stop under the shade.
ui::Element shaded_scroll_area(ui::Element scroller, ui::ScrollHandle scroll) {
  return ui::div()
      .relative()
      .flex_col()
      .flex_1()
      .min_h(ui::px(0))
      .child(std::move(scroller).reveal_margin({kScrollFadeDepth, 0, kScrollFadeDepth, 0}))
      .child(scroll_shade_overlay(std::move(scroll)));
}

ui::Element small_shadow(ui::Element element) {
  return std::move(element).shadow({{color(0x000000, 0.1f), 0, 1, 3, 0}, {color(0x000000, 0.1f), 0, 1, 2, -1}});
}

// Returns the list and not an element, so the caller decides where to apply it.
std::vector<ui::Shadow> tinted_shadow(std::uint32_t colour) { return {{color(colour, 0.38f), 0, 4, 14, 1}}; }

// Call this last, on a finished control: it removes looks and a wash that are already attached,
// and any added afterwards would stay. It changes appearance only and leaves the click listener
// alone, so the caller must not attach one to an unavailable control.
ui::Element disabled_look(ui::Element element) {
  // Nothing lights up on an unavailable control: no hover or pressed looks and no wash.
  if (ui::Element::Extras* x = element.extras_or_null()) {
    x->hover_looks.clear();
    x->pressed_looks.clear();
    x->group_hover_looks.clear();
    x->group_pressed_looks.clear();
    x->hover.clear();
  }
  // The wash is found by name among the direct children, for example "save-wash" under "save". The
  // suffix must stay the same as the one the hover wash uses, or the wash would remain.
  const std::string wash_id = element.element_id() + "-wash";
  std::erase_if(element.child_list(), [&](const ui::Element& c) { return c.element_id() == wash_id; });
  return std::move(element).style([](ui::Style& s) {
    s.text.color = color(palette::kTextMuted);
    s.border_color = color(0x1F1F23);
    s.cursor = ui::Cursor::Arrow;
  });
}

}  // namespace tandor::tray
