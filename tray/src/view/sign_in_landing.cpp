/*
 * Draws the sign-in screen in one of two states, told apart by whether the model holds a login
 * session. Without one, the button calls begin_sign_in; with one, it shows the waiting text and
 * the browser hint becomes visible. Continuing without signing in is offered in both states.
 */
#include "platform/ui/window.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/brand_logo.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/home/home_actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/screens.hpp"

namespace tandor::tray {

ui::Element render_sign_in_landing(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  const UiStrings& s = ui_strings_for(m.language);
  const bool waiting = m.login_session.has_value();
  ui::Element button = signin_button(window, waiting ? s[UiText::WaitingForDiscord] : s[UiText::SignInWithDiscord]).tab_stop(0);
  // The waiting button gets no click handler, so a second click cannot begin another sign-in while
  // one is running.
  if (waiting)
    button.bg(palette::color(palette::kAccentDark));
  else
    button.on_click(view_click(model, 2, [](Tandor& t) { begin_sign_in(t); }));
  // The hint is hidden by opacity instead of being left out. It keeps its place in the centred
  // column, so nothing shifts when waiting begins.
  return ui::div()
      .id("signin-landing")
      .flex_col()
      .items_center()
      .justify_center()
      .gap(20)
      .flex_1()
      .padding({0, 8, 0, 8})
      .child(brand_logo(76, waiting, m.aura_generation, m.window_active))
      .child(ui::text("T A N D O R").font_family("Bahnschrift").text_size(20).font_weight(600).text_color(
          palette::color(palette::kAccent)))
      .child(ui::div().flex_col().items_center().gap(6).child(heading_text(s[UiText::SignInHeadline], 20)).child(
          ui::div().max_w(ui::px(260)).text_align(ui::TextAlign::Center).text_size(12).text_color(
              palette::color(palette::kTextSecondary)).child(ui::text(std::string(s[UiText::SignInPitch])))))
      .child(ui::div().w(ui::percent(100)).max_w(ui::px(280)).child(std::move(button)))
      .child(ui::div().id("signin-hint").opacity(waiting ? 1.0f : 0.0f).text_size(12).text_color(
          palette::color(palette::kTextMuted)).child(ui::text(std::string(s[UiText::FinishInYourBrowser]))))
      .child(text_button(window, "skip", s[UiText::ContinueWithoutSigningIn]).tab_stop(0).on_click(
          view_click(model, kNoClick, [](Tandor& t) { skip_sign_in(t); })));
}

}  // namespace tandor::tray
