#include <fmt/format.h>

#include "platform/ui/window.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/option_selector.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/screens.hpp"
#include "tray/src/view/troubleshoot_panel.hpp"
#include "tray/src/view/update_status_text.hpp"

namespace tandor::tray {
namespace {

using palette::color;
using namespace std::chrono_literals;

std::optional<std::size_t> slide_origin(const Tandor& m, std::string_view id) {
  const SelectorSlide& slide = m.selector_slide;
  if (slide.id != id || !slide.started_at) return std::nullopt;
  if (m.now() >= *slide.started_at && m.now() - *slide.started_at >= 560ms) return std::nullopt;
  return slide.from_index;
}

ui::Element section(std::string_view title, ui::Element body) {
  return ui::div().flex_col().gap(6).no_shrink().child(mono_text_str(title, palette::kTextMuted)).child(
      panel_box().p(0).child(std::move(body)));
}

ui::Element option_block(std::string_view title, std::string_view description, ui::Element selector) {
  return ui::div().flex_col().gap(10).padding({12, 16, 12, 16}).child(label_text(title)).child(std::move(selector)).child(
      colored_text_str(description, palette::kTextMuted).text_size(12));
}

ui::Element account_row(const std::shared_ptr<Tandor>& model, ui::Window& window, const UiStrings& s) {
  const Tandor& m = *model;
  if (!m.session)
    return setting_row(s[101], s[102], text_button(window, "si", s[104]).on_click(view_click(model, kNoClick, [](Tandor& t) {
                         t.screen = Screen::SignIn;
                       })));
  const std::string& name = m.session->name;
  return setting_row(name, "", text_button(window, "so", s[103]).on_click(view_click(model, kNoClick, [](Tandor& t) {
                       sign_out(t, false);
                     })));
}

ui::Element video_section(const std::shared_ptr<Tandor>& model, const UiStrings& s) {
  const Tandor& m = *model;
  const std::size_t q = static_cast<std::size_t>(std::min<std::uint64_t>(m.quality, 3));
  std::vector<ui::Element> quality;
  for (std::size_t i = 0; i < 4; ++i)
    quality.push_back(choice_chip(fmt::format("settings-quality-{}", i), quality_preset(i).name, i == q)
                          .on_click(view_click(model, i == q ? kNoClick : 4, [i](Tandor& t) { choose_quality(t, i); })));
  const std::size_t f = m.fps == 120 ? 1 : 0;
  std::vector<ui::Element> rates;
  for (std::uint32_t rate : {60u, 120u}) {
    const bool selected = (rate == 120) == (f == 1);
    rates.push_back(choice_chip(fmt::format("settings-fps-{}", rate), fmt::format("{} fps", rate), selected)
                        .on_click(view_click(model, selected ? kNoClick : 4, [rate](Tandor& t) { choose_frame_rate(t, rate); })));
  }
  return ui::div()
      .flex_col()
      .child(option_block(s[105], s[107 + q], option_selector("quality", q, slide_origin(m, "quality"), std::move(quality))))
      .child(option_block(s[106], s[111 + f], option_selector("frame-rate", f, slide_origin(m, "frame-rate"), std::move(rates))));
}

ui::Element defaults_section(const std::shared_ptr<Tandor>& model, const UiStrings& s) {
  const Tandor& m = *model;
  const Language shown = m.language;
  const std::size_t l = is_portuguese(shown) ? 1 : 0;
  std::vector<ui::Element> langs;
  for (Language lang : {Language::English, Language::BrazilianPortuguese}) {
    const bool selected = is_portuguese(lang) == (l == 1);
    langs.push_back(choice_chip(fmt::format("settings-lang-{}", language_preference_text(lang)),
                                is_portuguese(lang) ? "Português" : "English", selected)
                        .on_click(view_click(model, selected ? kNoClick : 4,
                                             [shown, lang](Tandor& t) { choose_language(t, shown, lang); })));
  }
  const bool on = m.audio_haptics;
  const bool pt = is_portuguese(m.language);
  const std::string_view state = on ? (pt ? "LIGADO" : "ON") : (pt ? "DESLIGADO" : "OFF");
  ui::Element sounds = choice_chip("interface-sounds", state, false)
                           .on_click(view_click(model, 4, [on](Tandor& t) { flip_interface_sounds(t, on); }));
  return ui::div()
      .flex_col()
      .child(option_block(s[117], s[118], option_selector("language", l, slide_origin(m, "language"), std::move(langs))))
      .child(setting_row(s[119], s[120], std::move(sounds)));
}

ui::Element system_section(const std::shared_ptr<Tandor>& model, ui::Window& window, const UiStrings& s) {
  const Tandor& m = *model;
  const UpdateButton rule = update_button(m.update, s);
  ui::Element button = action_button(window, "check-updates",
                                     stable_width_label(rule.label, {s[152], s[150], s[153], s[154]}))
                           .h(30)
                           .px(12);
  if (rule.available)
    button.on_click(view_click(model, 2, [](Tandor& t) { press_check_updates(t); }));
  else
    button = disabled_look(std::move(button));
  return ui::div().flex_col().child(
      setting_row(s[113], update_status_text(m.update, s, m.now()), std::move(button)));
}

}  // namespace

ui::Element render_settings_view(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const UiStrings& s = ui_strings_for(model->language);
  ui::Element column = ui::div()
                           .id("settings-sections")
                           .flex_col()
                           .gap(16)
                           .flex_1()
                           .min_h(ui::px(0))
                           .overflow_y_scroll()
                           .track_scroll(model->settings_scroll)
                           .child(section(s[143], account_row(model, window, s)))
                           .child(section(s[144], video_section(model, s)))
                           .child(section(s[145], defaults_section(model, s)))
                           .child(section(s[146], system_section(model, window, s)))
                           .child(section(s[147], render_troubleshoot_panel(model, window)));
  return ui::div()
      .id("settings")
      .flex_col()
      .gap(12)
      .flex_1()
      .min_h(ui::px(0))
      .child(std::move(column))
      .child(ui::div().flex_row().justify(ui::Justify::End).no_shrink().child(
          outline_button(window, "back-settings", s[149]).h(32).px(20).on_click(
              view_click(model, kNoClick, [](Tandor& t) { go_home(t); }))));
}

}  // namespace tandor::tray
