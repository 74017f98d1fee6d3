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
#include "tray/src/view/source_name.hpp"

namespace tandor::tray {
namespace {

using palette::color;
using namespace std::chrono_literals;

bool sources_pending(const PickerState& p) { return p.picker_loading || p.picker_refresh_pending; }
bool thumbnails_pending(const PickerState& p) { return p.picker_worker.has_value(); }

ui::Picture thumbnail_of(const PickerState& p, std::int64_t hwnd) {
  auto it = p.source_thumbnails.find(hwnd);
  return it == p.source_thumbnails.end() ? ui::Picture() : it->second;
}

ui::MouseListener share_click(const std::shared_ptr<Tandor>& model, const WindowTarget& target) {
  return view_click(model, kNoClick, [target](Tandor& t) { start_streaming(t, target); });
}

ui::Element display_row(const std::shared_ptr<Tandor>& model, const WindowTarget& target, const UiStrings& s) {
  const PickerState& p = model->picker;
  ui::Element well = ui::div().w(96).h(54).no_shrink().center().rounded(6).overflow_hidden().bg(color(palette::kDarkest));
  if (ui::Picture pic = thumbnail_of(p, target.hwnd))
    well.child(ui::image(pic, ui::ObjectFit::Contain).h(54).w(96));
  else
    well.child(mono_text_str(thumbnails_pending(p) ? "\u2026" : s[78], palette::kTextMuted));
  const std::string detail = target.width > 0 && target.height > 0
                                 ? fill_template_i32(fill_template_i32(s[76], target.width), target.height)
                                 : std::string(s[77]);
  return ui::div()
      .id("display")
      .group("display-row")
      .flex_row()
      .items_center()
      .no_shrink()
      .gap(12)
      .p(8)
      .rounded(6)
      .bg(color(palette::kSurface))
      .border(1, color(palette::kBorder))
      .cursor(ui::Cursor::PointingHand)
      .hover([](ui::Style& st) { st.border_color = color(palette::kAccentDark); })
      .child(std::move(well))
      .child(ui::div().flex_col().gap(2).flex_1().min_w(ui::px(0))
                 .child(ui::div().text_size(12).text_color(color(palette::kText))
                            .group_hover("display-row", [](ui::Style& st) { st.text.color = color(palette::kAccent); })
                            .child(ui::text(target.title).truncate()))
                 .child(colored_text(detail, palette::kTextMuted).text_size(12)))
      .animate(eased_once("display-in", 220ms), fade_slide_up)
      .on_click(share_click(model, target));
}

ui::Element placeholder_row(bool animate) {
  ui::Element row = ui::div()
                        .id("display-placeholder")
                        .flex_row()
                        .items_center()
                        .no_shrink()
                        .gap(12)
                        .p(8)
                        .rounded(6)
                        .bg(color(palette::kSurface))
                        .border(1, color(palette::kBorder))
                        .child(ui::div().w(96).h(54).rounded(4).bg(color(0x111114)))
                        .child(ui::div().flex_col().gap(8)
                                   .child(ui::div().w(120).h(10).rounded(4).bg(color(0x111114)))
                                   .child(ui::div().w(80).h(8).rounded(4).bg(color(0x111114))));
  if (!animate) return row.opacity(0.8f);
  return row.animate(ui::Animation{"display-placeholder-pulse", 1600ms, true, breathe_between(0.45f, 0.55f)}, fade_in);
}

ui::Element source_card(const std::shared_ptr<Tandor>& model, const WindowTarget& target, std::size_t index,
                        const UiStrings& s) {
  const PickerState& p = model->picker;
  ui::Element well = ui::div().w(ui::percent(100)).h(120).center().overflow_hidden().bg(color(palette::kDarkest));
  if (ui::Picture pic = thumbnail_of(p, target.hwnd))
    well.child(ui::image(pic, ui::ObjectFit::Contain).w(ui::percent(100)).h(120)
                   .animate(eased_once(fmt::format("fade{}", target.hwnd), 220ms), fade_in_image));
  else
    well.child(mono_text_str(thumbnails_pending(p) ? s[79] : s[80], palette::kTextMuted));
  const auto delay = std::chrono::milliseconds(220 + 60 * std::min<std::size_t>(index, 6));
  return ui::div()
      .id(fmt::format("w{}", target.hwnd))
      .flex_col()
      .w(213)
      .rounded(6)
      .overflow_hidden()
      .bg(color(palette::kSurface))
      .border(1, color(palette::kBorder))
      .cursor(ui::Cursor::PointingHand)
      .hover([](ui::Style& st) { st.border_color = color(palette::kAccentDark); })
      .child(std::move(well))
      .child(ui::div().flex_col().gap(2).padding({8, 10, 8, 10})
                 .child(colored_text(source_display_name(target), palette::kText).text_size(12).truncate())
                 .child(colored_text(display_process_name(target.process), palette::kTextMuted).text_size(11).truncate()))
      .animate(eased_once(fmt::format("card-in-{}", index), delay), fade_slide_up)
      .on_click(share_click(model, target));
}

ui::Element quality_selector(const std::shared_ptr<Tandor>& model) {
  const Tandor& m = *model;
  const std::size_t selected = static_cast<std::size_t>(std::min<std::uint64_t>(m.quality, 3));
  std::vector<ui::Element> chips;
  for (std::size_t i = 0; i < 4; ++i)
    chips.push_back(choice_chip(fmt::format("q{}", i), quality_preset(i).name, i == selected)
                        .tab_stop(0)
                        .on_click(view_click(model, i == selected ? kNoClick : 4, [i](Tandor& t) { choose_quality(t, i); })));
  std::optional<std::size_t> origin;
  const SelectorSlide& slide = m.selector_slide;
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
  for (const WindowTarget& t : p.source_targets) (t.hwnd == 0 ? displays : windows).push_back(&t);

  ui::Element header = ui::div().flex_row().items_center().justify_between().gap(12).no_shrink()
      .child(ui::div().flex_col().gap(2)
                 .child(mono_text(pending ? std::string(s[68]) : fill_template_value(s[69], windows.size()), palette::kAccent))
                 .child(heading_text(s[70], 14))
                 .child(colored_text_str(s[71], palette::kTextMuted).text_size(12)))
      .child(outline_button(window, "refresh", s[72]).tab_stop(0).on_click(view_click(model, kNoClick, [](Tandor& t) {
        (void)clear_source_list(t.picker, engine_picker_sources(), t.clock);
      })));

  ui::Element page = ui::div().id("share-picker").flex_col().gap(12).flex_1().min_h(ui::px(0)).child(std::move(header));
  for (const WindowTarget* d : displays) page.child(display_row(model, *d, s));
  if (pending && displays.empty()) page.child(placeholder_row(m.window_active));

  ui::Element grid = ui::div().id("windows").flex_row().wrap().items(ui::Align::Start).gap(12).flex_1().min_h(ui::px(0))
                         .overflow_y_scroll().track_scroll(m.source_scroll);
  if (windows.empty())
    grid.child(panel_box().w(ui::percent(100)).items_center().child(
        colored_text_str(pending ? s[73] : s[74], palette::kTextSecondary).text_size(12)));
  for (std::size_t i = 0; i < windows.size(); ++i) grid.child(source_card(model, *windows[i], i, s));
  page.child(ui::div().relative().flex_col().flex_1().min_h(ui::px(0)).child(std::move(grid)).child(
      scroll_shade_overlay(m.source_scroll)));

  page.child(ui::div().flex_row().items_center().justify_between().no_shrink()
                 .child(quality_selector(model))
                 .child(outline_button(window, "back", s[75]).tab_stop(0).on_click(
                     view_click(model, kNoClick, [](Tandor& t) { leave_picker(t); }))));
  return page;
}

}  // namespace tandor::tray
