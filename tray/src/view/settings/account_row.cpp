/*
 * Draws one settings row in one of two forms, chosen by whether the model has a session. Without
 * one it invites the user to sign in; with one it shows the avatar, name and provider beside a
 * sign-out button. Both buttons act on the model through view_click, and the next frame picks the
 * form again.
 */
#include "tray/src/view/settings/account_row.hpp"

#include "platform/ui/window.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/home/avatar_pictures.hpp"
#include "tray/src/view/listener.hpp"

namespace tandor::tray {
namespace {

using palette::color;

// Far more than half of any side it is used on, which turns a square into a circle.
constexpr float kRound = 9999;

// The avatar of 34 centred in the ring of 42 leaves 4 on each side for the border and a gap.
ui::Element identity(const Tandor& m, const std::string& name) {
  ui::Element ring = ui::div()
                         .id("account-avatar")
                         .flex()
                         .center()
                         .size(42)
                         .no_shrink()
                         .rounded(kRound)
                         .border(1, color(palette::kAccentDark))
                         .child(avatar_circle(own_avatar_picture(m), name, 34));
  // The name comes from the account: drawn as plain text, cut to one line.
  ui::Element shown_name = ui::text(name)
                               .id("account-name")
                               .text_color(color(palette::kText))
                               .font_family("Bahnschrift")
                               .text_size(13)
                               .font_weight(500)
                               .overflow_hidden()
                               .truncate();
  // Both the row and the column need a minimum width of 0: a flex item otherwise refuses to get
  // narrower than its content, and a long name would push against the button instead of being cut.
  return ui::div().flex_row().items_center().gap(12).min_w(ui::px(0)).child(std::move(ring)).child(
      ui::div().flex_col().gap(2).min_w(ui::px(0)).child(std::move(shown_name)).child(
          mono_text_str("DISCORD", palette::kTextMuted)));
}

}  // namespace

ui::Element render_account_row(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  const UiStrings& s = ui_strings_for(m.language);
  // Must come first, since the row below reads the session's name. The button here only switches
  // to the sign-in screen.
  if (!m.session)
    return setting_row(s[UiText::NotSignedIn], s[UiText::SignInWithDiscordToShare],
                       outline_button(window, "si", s[UiText::AccountSignIn]).tab_stop(0).on_click(view_click(
                                           model, kNoClick, [](Tandor& t) { t.screen = Screen::SignIn; })));
  return ui::div()
      .id("account")
      .flex_row()
      .items_center()
      .justify_between()
      .gap(16)
      .py(12)
      .px(16)
      .child(identity(m, m.session->name))
      .child(outline_button(window, "so", s[UiText::AccountSignOut]).tab_stop(0).on_click(
          view_click(model, kNoClick, [](Tandor& t) { sign_out(t, false); })));
}

}  // namespace tandor::tray
