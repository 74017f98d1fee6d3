/*
 * Builds the card that offers one suggested person, with one button to keep them and one to
 * dismiss them. render_friend_suggestion asks next_friend_suggestion for the person, takes a copy
 * and hands it to the helpers that draw the summary and the buttons. Drawing leaves the model as
 * it is; changes happen later, when a click handler calls on_keep_friend or on_dismiss_friend with
 * the data it captured.
 */
#include "tray/src/view/home/friend_suggestion.hpp"

#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/hover_wash/hover_wash.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/home/home_actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/home/home_units.hpp"

namespace tandor::tray {

using palette::color;
using ui::Element;
using ui::div;

namespace {

// A friend change that is waiting or in flight turns the label to the saving text and drops the
// button's own click sound. The handler stays attached, so a click in that state still reaches
// on_keep_friend, and queue_friend_action decides the outcome.
Element keep_button(const std::shared_ptr<Tandor>& model, ui::Window& window, const Friend& person) {
  const Tandor& m = *model;
  const bool busy = friend_change_busy(m);
  const std::string_view send = ui_text(m.language, UiText::SendRequest);
  const std::string_view saving = ui_text(m.language, UiText::Saving);
  Element keep = div()
                     .padding({rem(0.375f), rem(0.75f), rem(0.375f), rem(0.75f)})
                     .rounded(rem(0.375f))
                     .bg(color(palette::kAccent))
                     .text_color(color(palette::kDarkest))
                     .text_size(rem(0.75f))
                     .font_weight(600)
                     .cursor(ui::Cursor::PointingHand)
                     .pressed([](ui::Style& s) { s.background = color(palette::kAccentDark); });
  if (keyboard_navigation()) keep.focus_look([](ui::Style& s) { s.background = color(palette::kAccentLight); });
  // The label receives both texts it can show, not just the current one, so its width need not
  // change when the state flips.
  return hover_wash_button(window, std::move(keep), "keep-friend", palette::kAccentLight)
      .child(stable_width_label(busy ? saving : send, {send, saving}))
      .tab_stop(0)
      .on_click(window_click(model, busy ? kNoClick : 2, [person](Tandor& t, ui::Window&) { on_keep_friend(t, person); }));
}

Element dismiss_button(const std::shared_ptr<Tandor>& model, const Friend& person) {
  Element dismiss = ui::text(std::string(ui_text(model->language, UiText::DismissSuggestion)))
                        .id("dismiss-friend")
                        .text_color(color(palette::kTextMuted))
                        .text_size(rem(0.75f))
                        .cursor(ui::Cursor::PointingHand)
                        .hover([](ui::Style& s) { s.text.color = color(palette::kText); });
  if (keyboard_navigation()) {
    dismiss.focus_look([](ui::Style& s) {
      s.background = color(palette::kWash);
      s.text.color = color(palette::kText);
    });
  }
  // The handler captures the id by value because it runs after this function has returned, when
  // the person reference may no longer be valid.
  dismiss.tab_stop(0).on_click(
      window_click(model, kNoClick, [id = person.id](Tandor& t, ui::Window&) { on_dismiss_friend(t, id); }));
  return dismiss;
}

// The avatar, the name and the Discord id.
Element person_summary(const Friend& person, Language language) {
  // Both this row and the inner column set a minimum width of 0. Without it a flex item won't
  // shrink below its text, and a long name would push the buttons aside instead of being
  // truncated.
  return div()
      .flex_row()
      .items_center()
      .gap(rem(0.625f))
      .min_w(ui::px(0))
      .child(avatar_circle(nullptr, person.name, 28))
      .child(div()
                 .flex_col()
                 .gap(rem(0.125f))
                 .min_w(ui::px(0))
                 .child(colored_text(person.name, palette::kText).id("suggestion-name").font_weight(600).truncate())
                 .child(ui::text(fill_template_string_ref(ui_text(language, UiText::DiscordId), person.id))
                            .text_color(color(palette::kTextSecondary))
                            .text_size(rem(0.75f))
                            .overflow_hidden()
                            .truncate()));
}

}  // namespace

std::optional<FriendSuggestionCard> render_friend_suggestion(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  const Friend* found = next_friend_suggestion(m);
  if (!found) return std::nullopt;
  // From here on the card, its handlers and the returned id all use this copy, so none of them
  // depends on how long the found pointer stays valid.
  const Friend person = *found;
  Element card = panel_box()
                     .id("friend-suggestion")
                     .flex_row()
                     .items_center()
                     .justify_between()
                     .gap(rem(0.75f))
                     .no_shrink()
                     .border_color(color(palette::kAccentDark))
                     .child(person_summary(person, m.language))
                     .child(div()
                                .flex_row()
                                .items_center()
                                .gap(rem(0.5f))
                                .no_shrink()
                                .child(keep_button(model, window, person))
                                .child(dismiss_button(model, person)));
  return FriendSuggestionCard{person.id, std::move(card)};
}

}  // namespace tandor::tray
