/*
 * Builds the screen on which a display or a window is picked for streaming. Each render sorts the
 * model's sources afresh: displays become rows at the top, windows become cards in the scrolling
 * grid below, and the quality chips and Back sit under both. Whether sources or thumbnails are
 * still pending decides between waiting texts and final ones. Clicks change the model through
 * view_click, and the next render shows the result.
 */
#include <algorithm>

#include <fmt/format.h>

#include "platform/ui/window.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/option_selector.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/screens.hpp"
#include "tray/src/view/source_card.hpp"

namespace tandor::tray {
namespace {

using palette::color;
using namespace std::chrono_literals;

// The row box the display row and its placeholder share.
ui::Element source_row_box() {
  // Both users put a 96 by 54 block in this box, so the real row can replace the placeholder
  // without moving the grid, as long as its text stays lower than 54.
  return ui::div()
      .flex_row()
      .items_center()
      .no_shrink()
      .gap(12)
      .p(8)
      .rounded(6)
      .bg(color(palette::kSurface))
      .border(1, color(palette::kBorder));
}

// The row joins the hover group "display-row", so the pointer anywhere on it lights the title and
// shows the arrow. source_tile replaces the plain fill and border of the row box with ones that
// react to the pointer.
ui::Element display_row(const std::shared_ptr<Tandor>& model, const WindowTarget& target, const UiStrings& s) {
  const PickerState& p = model->picker;
  // 96 by 54 is 16:9, so a 1920x1080 capture fills it exactly. A wider one is limited to 96 and
  // fitted inside with the dark ground showing above and below.
  ui::Element preview = ui::div().w(96).h(54).no_shrink().flex().center().rounded(6).overflow_hidden().bg(color(palette::kDarkest));
  if (ui::Picture picture = source_thumbnail_of(p, target.hwnd))
    preview.child(source_thumbnail(picture, 54));
  else
    preview.child(mono_text_str(thumbnails_pending(p) ? "\u2026" : s[UiText::NoPreview], palette::kTextMuted));
  // Both sizes must be positive to be printed. The inner call fills in the width and the outer one
  // the height, so a translated template has to take them in that order.
  const std::string detail = target.width > 0 && target.height > 0
                                 ? fill_template_i32(fill_template_i32(s[UiText::DisplaySizeWithAudio], target.width), target.height)
                                 : std::string(s[UiText::FullDisplayWithAudio]);
  ui::Element row = source_tile(source_row_box().id("display").group("display-row").tab_stop(0));
  // The text column has a minimum width of zero, which lets a long title be truncated instead of
  // pushing the arrow out of the row.
  return std::move(row)
      .child(std::move(preview))
      .child(ui::div().flex_col().gap(2).flex_1().min_w(ui::px(0))
                 .child(ui::div().text_size(12).text_color(color(palette::kText)).truncate()
                            .group_hover("display-row", [](ui::Style& st) { st.text.color = color(palette::kAccent); })
                            .child(ui::text(target.title).truncate()))
                 .child(colored_text(detail, palette::kTextMuted).text_size(12)))
      .child(source_hover_arrow("display-row"))
      .animate(eased_once("display-in", 220ms), fade_slide_up)
      .on_click(share_source_click(model, target));
}

// Stands in for the display row until the list arrives; breathes only while the window is active.
ui::Element placeholder_row(bool animate) {
  // Has neither a tab stop nor a click handler, since there is no target to share yet.
  ui::Element row = source_row_box()
                        .id("display-placeholder")
                        .child(ui::div().w(96).h(54).no_shrink().rounded(4).bg(color(0x111114)))
                        .child(ui::div().flex_col().gap(8)
                                   .child(ui::div().w(120).h(10).rounded(4).bg(color(palette::kWash)))
                                   .child(ui::div().w(180).h(8).rounded(4).bg(color(0x1F1F23))));
  if (!animate) return std::move(row).opacity(0.8f);
  return std::move(row).animate(breathing("display-placeholder", 1600ms, 0.55f, 0.45f), fade_in);
}

ui::Element quality_selector(const std::shared_ptr<Tandor>& model) {
  const Tandor& m = *model;
  // The stored quality is clamped to the last of the four presets: a value of 7 selects chip 3
  // instead of none.
  const std::size_t selected = static_cast<std::size_t>(std::min<std::uint64_t>(m.quality, 3));
  std::vector<ui::Element> chips;
  // The index is captured by value because the handler runs long after the loop. The selected chip
  // passes kNoClick where the others pass 4, but it still calls choose_quality.
  for (std::size_t i = 0; i < 4; ++i)
    chips.push_back(choice_chip(fmt::format("q{}", i), quality_preset(i).name, i == selected)
                        .tab_stop(0)
                        .on_click(view_click(model, i == selected ? kNoClick : 4, [i](Tandor& t) { choose_quality(t, i); })));
  std::optional<std::size_t> origin;
  const SelectorSlide& slide = m.selector_slide;
  // The chip to slide from is given only while this selector's own slide is less than 560 ms old:
  // at 300 ms it is set, at 560 ms it is empty. A clock reading before the start counts as a slide
  // just begun and is tested first, so the subtraction never goes negative.
  if (slide.id == "quality" && slide.started_at && (m.now() < *slide.started_at || m.now() - *slide.started_at < 560ms))
    origin = slide.from_index;
  return ui::div().w(248).child(option_selector("quality", selected, origin, std::move(chips)));
}

}  // namespace

ui::Element render_share_picker(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  const PickerState& p = m.picker;
  const UiStrings& s = ui_strings_for(m.language);
  const bool pending = sources_pending(p);
  std::vector<const WindowTarget*> displays, windows;
  // A target with hwnd 0 is a whole display, any other a window. The pointers refer into the
  // picker's list and are used only during this call; click handlers keep their own copy of the
  // target.
  for (const WindowTarget& t : p.source_targets) (t.hwnd == 0 ? displays : windows).push_back(&t);

  // The count covers windows only: one display and three windows give 3. While the search is
  // pending the finding text is shown, even if some sources are already listed.
  ui::Element header = ui::div().flex_row().items(ui::Align::End).justify_between().gap(12).no_shrink()
      .child(ui::div().flex_col().gap(2)
                 .child(mono_text(pending ? std::string(s[UiText::FindingSources])
                                          : fill_template_value(s[UiText::SourcesAvailable], windows.size()),
                                  palette::kAccent))
                 .child(heading_text(s[UiText::ChooseWhatToShare], 14))
                 .child(colored_text_str(s[UiText::ClickAPreviewToStream], palette::kTextMuted).text_size(12)))
      .child(outline_button(window, "refresh", s[UiText::RefreshSources]).tab_stop(0).on_click(view_click(model, kNoClick, [](Tandor& t) {
        (void)clear_source_list(t.picker, engine_picker_sources(), t.clock);
      })));

  ui::Element page = ui::div().id("share-picker").flex_col().gap(12).flex_1().min_h(ui::px(0)).child(std::move(header));
  for (const WindowTarget* d : displays) page.child(display_row(model, *d, s));
  // Once the search has ended without a display, no row is drawn at all.
  if (pending && displays.empty()) page.child(placeholder_row(m.window_active));

  // Only the grid scrolls, as the header, display rows and footer do not shrink. Its zero minimum
  // height lets it become smaller than its cards. The same scroll state goes to the shaded area
  // around it, so the shading follows the grid's position.
  ui::Element grid = ui::div().id("windows").flex_row().wrap().items(ui::Align::Start).gap(12).flex_1().min_h(ui::px(0))
                         .overflow_y_scroll().track_scroll(m.source_scroll);
  if (windows.empty())
    grid.child(panel_box().w(ui::percent(100)).items_center().child(
        colored_text_str(pending ? s[UiText::FindingWindows] : s[UiText::NoWindowsFound], palette::kTextSecondary).text_size(12)));
  const bool previews_pending = thumbnails_pending(p);
  // The index counts windows alone, so the staggered entry of the cards starts at 0 however many
  // displays there are.
  for (std::size_t i = 0; i < windows.size(); ++i) grid.child(render_source_card(model, previews_pending, i, *windows[i]));
  page.child(shaded_scroll_area(std::move(grid), m.source_scroll));

  page.child(ui::div()
                 .flex_row()
                 .no_shrink()
                 .items_center()
                 .justify_between()
                 .gap(16)
                 .padding({12, 0, 0, 0})
                 .border_widths({1, 0, 0, 0})
                 .border_color(color(palette::kBorder))
                 .child(quality_selector(model))
                 .child(outline_button(window, "back", s[UiText::PickerBack]).tab_stop(0).on_click(
                     view_click(model, kNoClick, [](Tandor& t) { leave_picker(t); }))));
  return page;
}

}  // namespace tandor::tray
