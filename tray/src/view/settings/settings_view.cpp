/*
 * Lays out the settings screen as four titled groups in a scrolling column, with a footer that
 * stays in place beneath it. Each option is drawn from the model's current value, and its click
 * handler changes the model, so the next frame shows the new choice; nothing is collected for a
 * later save. The selectors and the sounds switch share one record of the last slide,
 * selector_slide, which tells by id and start time which of them is moving.
 */
#include <fmt/format.h>

#include "platform/ui/window.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/client_animation.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/option_selector.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/stroke_icons.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/screens.hpp"
#include "tray/src/view/settings/account_row.hpp"
#include "tray/src/view/settings/interface_sounds_switch.hpp"
#include "tray/src/view/settings/setting_option.hpp"
#include "tray/src/view/settings/version_line.hpp"
#include "tray/src/view/troubleshoot_panel.hpp"
#include "tray/src/client/update_status_text.hpp"

namespace tandor::tray {
namespace {

using palette::color;
using namespace std::chrono_literals;

constexpr float kRound = 9999;

// The hint under each quality preset and each frame rate, in the order of their chips.
constexpr UiText kQualityHints[] = {UiText::Quality720pHint, UiText::Quality1080pHint, UiText::Quality1440pHint,
                                    UiText::Quality2160pHint};
constexpr UiText kFrameRateHints[] = {UiText::FrameRate60Hint, UiText::FrameRate120Hint};

// There is one slide record for all selectors, so the id must match: a slide started elsewhere
// ends this one.
bool slide_running(const Tandor& m, std::string_view id) {
  const SelectorSlide& slide = m.selector_slide;
  if (slide.id != id || !slide.started_at) return false;
  // A start still ahead of now counts as running, which also keeps the subtraction from going
  // negative. For a start at 1000 ms, 1559 ms is still running and 1560 ms is not.
  return m.now() < *slide.started_at || m.now() - *slide.started_at < 560ms;
}

// Gives option_selector the chip to slide from, or nothing when it should simply stand at the
// selected one. The id passed here has to equal the one recorded when the choice was made.
std::optional<std::size_t> slide_origin(const Tandor& m, std::string_view id) {
  if (!slide_running(m, id)) return std::nullopt;
  return m.selector_slide.from_index;
}

// A head and shoulders in outline.
ui::Element person_icon() {
  // Both shapes are centred in the 18 box: the head of 6 starts at (18 - 6) / 2 = 6, the shoulders
  // of 12 at (18 - 12) / 2 = 3. Only the upper corners of the shoulders are rounded.
  const ui::Color line = color(palette::kTextSecondary);
  return ui::div()
      .relative()
      .size(18)
      .no_shrink()
      .child(ui::div().absolute().top(ui::px(1)).left(ui::px(6)).size(6).rounded(kRound).border(1, line))
      .child(ui::div().absolute().bottom(ui::px(1)).left(ui::px(3)).w(12).h(7).rounded(ui::Corners{6, 6, 0, 0}).border(1, line));
}

ui::Element question_icon() {
  return ui::div()
      .flex()
      .center()
      .size(18)
      .no_shrink()
      .rounded(kRound)
      .border(1, color(palette::kTextSecondary))
      .child(colored_text_str("?", palette::kTextSecondary).text_size(12).font_weight(600));
}

// A titled group of rows; the groups cascade in, each 60 ms after the one above.
ui::Element section(std::size_t index, ui::Element icon, std::string_view title, std::optional<std::string_view> subtitle,
                    std::vector<ui::Element> rows) {
  ui::Element header = ui::div().flex_row().items_center().gap(8).px(4).child(std::move(icon)).child(
      mono_text_str(title, palette::kTextSecondary));
  // Takes up the free width so that a subtitle ends at the right edge.
  header.child(ui::div().flex_1());
  if (subtitle) header.child(mono_text_str(*subtitle, palette::kTextMuted));
  // The index names the group, keys its entrance and sets its delay, so each section needs its
  // own, counted from the top.
  return ui::div()
      .id(fmt::format("settings-group-{}", index))
      .relative()
      .flex_col()
      .gap(8)
      .no_shrink()
      .child(std::move(header))
      .child(divided_list(std::move(rows)))
      .animate(eased_once(fmt::format("settings-group-{}", index), staggered_entry(index)), fade_slide_up);
}

ui::Element resolution_option(const std::shared_ptr<Tandor>& model, const UiStrings& s) {
  const Tandor& m = *model;
  // Limits the stored quality to the four presets: a value of 7 shows as index 3. Without this the
  // hint table would be read past its end and no chip would be selected. The limit is applied
  // before the narrowing cast.
  const std::size_t q = static_cast<std::size_t>(std::min<std::uint64_t>(m.quality, 3));
  std::vector<ui::Element> chips;
  // The selected chip stays clickable and still calls choose_quality; it differs only in passing
  // kNoClick.
  for (std::size_t i = 0; i < 4; ++i)
    chips.push_back(choice_chip(fmt::format("settings-quality-{}", i), quality_preset(i).name, i == q)
                        .tab_stop(0)
                        .on_click(view_click(model, i == q ? kNoClick : 4, [i](Tandor& t) { choose_quality(t, i); })));
  const QualityPreset& preset = quality_preset(q);
  return render_setting_option(s[UiText::Resolution], fmt::format("{} \u00D7 {}", preset.width, preset.height),
                               option_selector("quality", q, slide_origin(m, "quality"), std::move(chips)), s[kQualityHints[q]]);
}

ui::Element frame_rate_option(const std::shared_ptr<Tandor>& model, const UiStrings& s) {
  const Tandor& m = *model;
  // Anything other than 120 is shown as the 60 choice, so a stored 30 or 90 also selects the first
  // chip and its hint.
  const std::size_t f = m.fps == 120 ? 1 : 0;
  constexpr std::uint32_t kRates[] = {60, 120};
  std::vector<ui::Element> chips;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint32_t rate = kRates[i];
    chips.push_back(choice_chip(fmt::format("settings-fps-{}", rate), fmt::format("{} FPS", rate), i == f)
                        .tab_stop(0)
                        .on_click(view_click(model, i == f ? kNoClick : 4, [rate](Tandor& t) { choose_frame_rate(t, rate); })));
  }
  // No value beside the title here; the chips already spell out the rate.
  return render_setting_option(s[UiText::FrameRate], std::nullopt,
                               option_selector("frame-rate", f, slide_origin(m, "frame-rate"), std::move(chips)), s[kFrameRateHints[f]]);
}

ui::Element language_row(const std::shared_ptr<Tandor>& model, const UiStrings& s) {
  const Tandor& m = *model;
  // The language this frame was drawn in. The handlers pass it along with the new one, so
  // choose_language knows which chip the selection leaves, even if the model has changed since the
  // drawing.
  const Language shown = m.language;
  const std::size_t l = is_portuguese(shown) ? 1 : 0;
  std::vector<ui::Element> chips;
  for (Language lang : {Language::English, Language::BrazilianPortuguese}) {
    // Compared through is_portuguese, not by equality, so the marked chip always agrees with the
    // index l given to the selector.
    const bool selected = is_portuguese(lang) == (l == 1);
    chips.push_back(choice_chip(fmt::format("settings-lang-{}", language_preference_text(lang)),
                                is_portuguese(lang) ? "Português" : "English", selected)
                        .tab_stop(0)
                        .on_click(view_click(model, selected ? kNoClick : 4,
                                             [shown, lang](Tandor& t) { choose_language(t, shown, lang); })));
  }
  // The selector's box keeps its width of 176 and does not shrink when the texts beside it are
  // long.
  return setting_row(s[UiText::LanguageSetting], s[UiText::LanguageHint],
                     ui::div().w(176).no_shrink().child(
                         option_selector("language", l, slide_origin(m, "language"), std::move(chips))));
}

ui::Element updates_row(const std::shared_ptr<Tandor>& model, ui::Window& window, const UiStrings& s) {
  const Tandor& m = *model;
  // One rule, derived from the update state, decides both the label and whether the button can be
  // pressed.
  const UpdateButton rule = update_button(m.update, s);
  // The label is given every wording listed here so that the button keeps its width while the text
  // changes between them.
  ui::Element button =
      action_button(window, "check-updates",
                    stable_width_label(rule.label, {s[UiText::CheckNow], s[UiText::UpdateNow], s[UiText::UpdateButtonChecking],
                                                    s[UiText::UpdateButtonDownloading]}))
          .h(30)
          .px(12);
  // When no press is possible the button gets neither a tab stop nor a click handler, so the
  // keyboard skips it as well.
  if (rule.available)
    button.tab_stop(0).on_click(view_click(model, 2, [](Tandor& t) { press_check_updates(t); }));
  else
    button = disabled_look(std::move(button));
  return setting_row(s[UiText::Updates], update_status_text(m.update, s, m.now()), std::move(button));
}

ui::Element diagnostics_row(const std::shared_ptr<Tandor>& model, ui::Window& window, const UiStrings& s) {
  // The folder is looked up inside the handler, at the moment of the click, not on every frame.
  ui::Element open = text_button(window, "open-diagnostics", s[UiText::OpenDiagnosticsFolder]).h(30).px(12).tab_stop(0).on_click(
      view_click(model, kNoClick, [](Tandor& t) { open_diagnostics(t, media_diagnostics_dir()); }));
  return setting_row(s[UiText::Diagnostics], s[UiText::DiagnosticsHint], std::move(open));
}

// Pushes the rows one at a time because a braced vector would copy the elements out of its
// initializer list, while this moves them.
std::vector<ui::Element> rows_of(ui::Element a, ui::Element b) {
  std::vector<ui::Element> rows;
  rows.push_back(std::move(a));
  rows.push_back(std::move(b));
  return rows;
}

// The button only goes back to Home: each setting has already been handed to the model by its own
// click.
ui::Element footer(const std::shared_ptr<Tandor>& model, ui::Window& window, const UiStrings& s) {
  return ui::div()
      .id("settings-footer")
      .flex_row()
      .no_shrink()
      .items_center()
      .justify_between()
      .gap(12)
      .padding({12, 0, 0, 0})
      .border_widths({1, 0, 0, 0})
      .border_color(color(palette::kBorder))
      .child(mono_text(settings_version_line(s, kClientVersion, client_build_id()), palette::kTextMuted).id("settings-version"))
      .child(outline_button(window, "back-settings", s[UiText::Done]).h(32).px(20).tab_stop(0).on_click(
          view_click(model, kNoClick, [](Tandor& t) { go_home(t); })));
}

}  // namespace

ui::Element render_settings_view(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  const UiStrings& s = ui_strings_for(m.language);
  // Rows appear in the order they are pushed, and divided_list receives them as one group.
  std::vector<ui::Element> account;
  account.push_back(render_account_row(model, window));
  std::vector<ui::Element> system;
  system.push_back(language_row(model, s));
  // The switch slides only while its own slide is running and animations are enabled; otherwise it
  // is drawn at rest in its new position.
  system.push_back(setting_row(s[UiText::AudioHaptics], s[UiText::AudioHapticsHint],
                               render_interface_sounds_switch(
                                   model, slide_running(m, "interface-sounds") && client_area_animation())));
  system.push_back(updates_row(model, window, s));
  system.push_back(diagnostics_row(model, window, s));

  // The minimum height of 0 lets the column become shorter than its content, so it scrolls instead
  // of pushing the footer out of the window. The same settings_scroll goes to the column and to
  // shaded_scroll_area below, so that the shading follows this column's position.
  ui::Element column = ui::div()
                           .id("settings-scroll")
                           .flex_col()
                           .gap(20)
                           .flex_1()
                           .min_h(ui::px(0))
                           .padding({0, 0, 8, 0})
                           .overflow_y_scroll()
                           .track_scroll(m.settings_scroll)
                           .child(section(0, person_icon(), s[UiText::AccountSection], std::nullopt, std::move(account)))
                           .child(section(1, stroke_icon(ICON_DISPLAY, palette::kTextSecondary), s[UiText::VideoSection],
                                          s[UiText::VideoDefaultsSubtitle],
                                          rows_of(resolution_option(model, s), frame_rate_option(model, s))))
                           .child(section(2, stroke_icon(ICON_SLIDERS, palette::kTextSecondary), s[UiText::SystemSection], std::nullopt,
                                          std::move(system)))
                           .child(section(3, question_icon(), s[UiText::HelpSection], std::nullopt,
                                          render_troubleshoot_panel(model, window)));
  // The footer is a sibling of the scroll area, so the version and the Done button stay in view at
  // any scroll position.
  return ui::div()
      .id("settings-screen")
      .flex_col()
      .gap(12)
      .flex_1()
      .min_h(ui::px(0))
      .child(shaded_scroll_area(std::move(column), m.settings_scroll))
      .child(footer(model, window, s));
}

}  // namespace tandor::tray
