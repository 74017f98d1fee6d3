/*
 * Stacks a preview well, an info strip and an accent bar into a card, tied together by a hover
 * group named after the window's hwnd. Pointing anywhere at the card therefore lights the title
 * and shows the arrow and the bar. The preview is looked up in the picker state at each render, so
 * a card can start with a text and gain its picture later. The lookup, tile look, arrow and click
 * also serve the display row.
 */
#include "tray/src/view/source_card.hpp"

#include <fmt/format.h>

#include <QImage>
#include <chrono>

#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/source_name.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using palette::color;

// For elements drawn at opacity 0: they are laid out all the time, so showing them on hover moves
// nothing.
ui::Look show_on_hover() {
  return [](ui::Style& s) { s.opacity = 1; };
}

ui::Element well(const Tandor& model, bool thumbnails_pending, const WindowTarget& target, const std::string& group) {
  const UiStrings& s = ui_strings_for(model.language);
  ui::Element box = ui::div()
                        .relative()
                        .no_shrink()
                        .w(ui::percent(100))
                        .h(kSourceWellHeight)
                        .flex()
                        .center()
                        .bg(color(palette::kDarkest))
                        .overflow_hidden();
  // An empty picture means that none has been delivered, and a text takes its place. The fade's id
  // contains the hwnd, so each window's picture has a fade of its own, apart from the card's
  // entry.
  if (ui::Picture picture = source_thumbnail_of(model.picker, target.hwnd))
    box.child(source_thumbnail(picture, kSourceWellHeight)
                  .animate(eased_once(fmt::format("fade{}", target.hwnd), 220ms), fade_in_image));
  else
    box.child(colored_text_str(thumbnails_pending ? s[UiText::Capturing] : s[UiText::PreviewUnavailableClickToShare], palette::kTextMuted)
                  .text_size(12)
                  .text_align(ui::TextAlign::Center)
                  .px(8));
  // Placed absolutely against the relative box, so the arrow lies over the corner and leaves the
  // centred picture where it is.
  return std::move(box).child(source_hover_arrow(group).absolute().right(ui::px(8)).bottom(ui::px(8)));
}

ui::Element info(const WindowTarget& target, const std::string& group) {
  ui::Element title_row = ui::div()
                              .flex_row()
                              .items_center()
                              .gap(8)
                              .w(ui::percent(100))
                              .truncate()
                              .text_size(12)
                              .text_color(color(palette::kText))
                              .group_hover(group, [](ui::Style& s) { s.text.color = color(palette::kAccent); })
                              .child(ui::div().flex_1().truncate().child(ui::text(source_display_name(target)).truncate()));
  // The strip's 52 is what the card leaves below the well: 171.8125 - 213 * 9 / 16 = 171.8125 -
  // 119.8125. The card cuts off what overflows, so these heights have to change together.
  return ui::div()
      .flex_col()
      .justify_center()
      .gap(2)
      .no_shrink()
      .h(52)
      .px(12)
      .child(std::move(title_row))
      .child(ui::div().w(ui::percent(100)).truncate().text_size(12).text_color(color(palette::kTextMuted)).child(
          ui::text(source_process_line(target)).truncate()));
}

}  // namespace

ui::Picture source_thumbnail_of(const PickerState& picker, std::int64_t hwnd) {
  // A lookup with find leaves the map as it is; a missing hwnd gives an empty picture, which
  // callers test before drawing.
  auto it = picker.source_thumbnails.find(hwnd);
  return it == picker.source_thumbnails.end() ? ui::Picture() : it->second;
}

ui::Element source_tile(ui::Element box) {
  ui::Element tile = std::move(box)
                         .bg(color(palette::kSurface))
                         .border(1, color(palette::kBorder))
                         .cursor(ui::Cursor::PointingHand)
                         .hover([](ui::Style& s) {
                           s.background = color(palette::kWash);
                           s.border_color = color(palette::kAccent);
                         })
                         .pressed([](ui::Style& s) {
                           s.background = color(palette::kPressed);
                           s.border_color = color(palette::kAccentDark);
                         });
  // The mode is read when the tile is built, so a change of it shows from the next render on.
  // Outside keyboard navigation a focused tile looks like the others.
  if (keyboard_navigation()) tile.focus_look([](ui::Style& s) { s.border_color = color(palette::kAccent); });
  return tile;
}

ui::Element source_hover_arrow(const std::string& group) {
  return ui::div().no_shrink().opacity(0).group_hover(group, show_on_hover()).child(round_badge());
}

ui::Element source_thumbnail(const ui::Picture& picture, float height) {
  // The picture must not be empty, since it is dereferenced here. The casts keep the fraction:
  // 1920x1080 gives 1.78 and, at height 54, a width of 96, where integer division would give 1. A
  // picture of height 0 counts as square, which avoids dividing by zero.
  const float aspect = picture->height() > 0 ? static_cast<float>(picture->width()) / static_cast<float>(picture->height()) : 1;
  return ui::image(picture, ui::ObjectFit::Contain).h(height).w(height * aspect).max_w(ui::percent(100)).no_shrink();
}

ui::MouseListener share_source_click(const std::shared_ptr<Tandor>& model, const WindowTarget& target) {
  // The target is captured by value, so the click still has it when the source list has been
  // refreshed or cleared since the render.
  return view_click(model, kNoClick, [target](Tandor& t) { start_streaming(t, target); });
}

ui::Element render_source_card(const std::shared_ptr<Tandor>& model, bool thumbnails_pending, std::size_t index,
                               const WindowTarget& target) {
  const std::string group = fmt::format("card-{}", target.hwnd);
  // Lies over the card's top 2 units without taking part in its column, which needs the card to be
  // positioned relative.
  ui::Element accent_bar = ui::div()
                               .absolute()
                               .top(ui::px(0))
                               .left(ui::px(0))
                               .w(ui::percent(100))
                               .h(2)
                               .bg(color(palette::kAccent))
                               .opacity(0)
                               .group_hover(group, show_on_hover());
  // The card's id follows the window, while its entry animation is named and delayed by its
  // position in the grid.
  ui::Element card = ui::div()
                         .id(fmt::format("w{}", target.hwnd))
                         .group(group)
                         .relative()
                         .flex_col()
                         .no_shrink()
                         .w(kSourceCardWidth)
                         .h(kSourceCardHeight)
                         .rounded(6)
                         .overflow_hidden()
                         .tab_stop(0);
  // The bar goes last so that it is drawn over the well's top edge, not under it.
  return source_tile(std::move(card))
      .child(well(*model, thumbnails_pending, target, group))
      .child(info(target, group))
      .child(std::move(accent_bar))
      .animate(eased_once(fmt::format("card-in-{}", index), staggered_entry(index)), fade_slide_up)
      .on_click(share_source_click(model, target));
}

}  // namespace tandor::tray
