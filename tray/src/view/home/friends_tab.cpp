/*
 * Draws the Friends tab from the model: a single card when there are no friends, otherwise a
 * summary row, a presence notice if there is an error, and the scrolling list. The scroll position
 * lives in the model's friend_scroll, which the list, its shading and the drag auto-scroll share.
 * Clicks and drag moves are passed to the handlers in home_actions.
 */
#include "tray/src/view/home/friends_tab.hpp"

#include <chrono>

#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/home/friend_row.hpp"
#include "tray/src/view/home/home_actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/home/home_units.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using palette::color;
using ui::Element;
using ui::div;

// The hint about dragging and the link to open viewers exclude each other: one open watch session
// is enough to replace the hint. With no session the hint still needs two friends, since a single
// row has nowhere to move.
Element summary_row(const std::shared_ptr<Tandor>& model) {
  const Tandor& m = *model;
  const std::size_t streaming = streaming_friend_count(m);
  const std::size_t total = m.friends_state.friends.size();
  // The calls nest, so the streaming count is filled in first and the total second. With 2 of 5
  // friends streaming, 2 goes in before 5, and a translated template has to suit that order.
  const std::string summary =
      fill_template_value(fill_template_value(ui_text(m.language, UiText::FriendsStreamingCount), streaming), total);
  Element row = div()
                    .flex_row()
                    .items_center()
                    .gap(rem(0.5f))
                    .no_shrink()
                    .child(mono_text(summary, streaming > 0 ? palette::kLive : palette::kTextSecondary).id("friends-summary"))
                    .child(div().flex_1().h(1).bg(color(palette::kBorder)));
  if (m.watch_sessions.empty() && total >= 2) {
    row.child(mono_text_str(ui_text(m.language, UiText::DragToReorder), palette::kTextMuted).id("reorder-hint"));
  }
  if (!m.watch_sessions.empty()) {
    Element open = div()
                       .id("open-watching")
                       .cursor(ui::Cursor::PointingHand)
                       .child(mono_text(fill_template_value(ui_text(m.language, UiText::OpenViewersCount), m.watch_sessions.size()),
                                        palette::kLive));
    if (keyboard_navigation()) open.focus_look([](ui::Style& s) { s.background = color(palette::kWash); });
    row.child(std::move(open).tab_stop(0).on_click(window_click(model, kNoClick, on_open_watching)));
  }
  return row;
}

// The error's type picks the notice: a string is shown as detail under the relay message, while
// any other kind of error leads to the signed-out notice with a sign-in button. No error gives no
// notice.
std::optional<Element> presence_notice(const std::shared_ptr<Tandor>& model, const ui::Window& window) {
  const Tandor& m = *model;
  if (!m.presence.error) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*m.presence.error)) {
    return panel_box()
        .id("presence-notice")
        .py(rem(0.5f))
        .no_shrink()
        .child(ui::text(std::string(ui_text(m.language, UiText::CouldNotReachRelay)))
                   .text_color(color(palette::kError))
                   .text_size(rem(0.75f)))
        .child(colored_text(*text, palette::kTextMuted).id("presence-error-text").text_size(rem(0.75f)).overflow_hidden().truncate());
  }
  Element signin = home_sign_in_button(model, window, "presence-signin");
  return panel_box()
      .id("presence-notice")
      .flex_row()
      .items_center()
      .justify_between()
      .gap(rem(0.75f))
      .py(rem(0.5f))
      .no_shrink()
      .border_color(color(palette::kAccentDark))
      .child(div()
                 .flex_col()
                 .gap(rem(0.125f))
                 .min_w(ui::px(0))
                 .child(ui::text(std::string(ui_text(m.language, UiText::SignedOut)))
                            .text_color(color(palette::kText))
                            .text_size(rem(0.75f))
                            .font_weight(600))
                 .child(ui::text(std::string(ui_text(m.language, UiText::RelayRestarted)))
                            .text_color(color(palette::kTextMuted))
                            .text_size(rem(0.75f))))
      .child(std::move(signin));
}

// Each row goes through window.keep under the key from friend_row_key. That key has to cover
// whatever the row and its entry show, so something newly drawn in a row belongs in the key too.
Element friend_list(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  // The drag listener is stored in the element, so it holds the model weakly and does nothing once
  // the model is gone.
  std::weak_ptr<Tandor> weak = model;
  // Taking the spare height with a minimum of 0 lets the list become shorter than its rows, which
  // is what makes it scroll instead of growing past the window.
  Element list = div()
                     .id("friend-list")
                     .flex_col()
                     .gap(rem(0.5f))
                     .flex_1()
                     .min_h(ui::px(0))
                     .overflow_y_scroll()
                     .track_scroll(m.friend_scroll)
                     .on_drag_move<FriendDrag>([weak](const FriendDrag&, ui::MouseEvent& e, ui::Window& w) {
                       if (auto t = weak.lock()) on_friend_list_drag_move(t, w, e.position);
                     });
  const auto& friends = m.friends_state.friends;
  for (std::size_t i = 0; i < friends.size(); ++i) {
    // Named for the friend, not the place: a row's focus, hover and finished entrance stay with
    // it when the list is reordered.
    list.child(window.keep(friend_row_key(model, i, window), [&] {
      // The entrance delay comes from the position i, but the animation is named after the
      // friend's id.
      return div()
          .id("friend-entry-" + friends[i].id)
          .relative()
          .no_shrink()
          .animate(eased_once("friend-in-" + friends[i].id, staggered_entry(i)), fade_slide_up)
          .child(render_friend_row(model, i, window));
    }));
  }
  return shaded_scroll_area(std::move(list), m.friend_scroll);
}

}  // namespace

// Walks the friends and looks each one up, so presence held for someone who isn't a friend adds
// nothing, and a friend with no presence entry counts as not streaming. Three friends, one Live,
// one Full and one without an entry, give 2.
std::size_t streaming_friend_count(const Tandor& m) {
  std::size_t count = 0;
  for (const Friend& f : m.friends_state.friends) {
    auto it = m.friends_state.presence_by_id.find(f.id);
    if (it != m.friends_state.presence_by_id.end() &&
        (std::holds_alternative<presence::Live>(it->second) || std::holds_alternative<presence::Full>(it->second)))
      ++count;
  }
  return count;
}

// During a running sign-in the button is still drawn, but gets neither a handler nor a tab stop,
// so a second sign-in can't be started from it.
Element home_sign_in_button(const std::shared_ptr<Tandor>& model, const ui::Window& window, std::string_view id) {
  Element button = outline_button(window, id, ui_text(model->language, UiText::HomeSignIn));
  if (!model->login_session) {
    button.tab_stop(0).on_click(window_click(model, 2, [](Tandor& t, ui::Window&) { begin_sign_in(t); }));
  }
  return button;
}

Element render_friends_tab(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  // This early return also means that the presence notice isn't shown while the friend list is
  // empty.
  if (m.friends_state.friends.empty())
    return home_card("empty-friends", ui_text(m.language, UiText::NoFriendsYet), ui_text(m.language, UiText::NoFriendsHint),
                     ui_text(m.language, UiText::HaveAStreamCode));
  // The column needs the same spare height and zero minimum as the list inside it; otherwise it
  // would grow with its content and the list would never have to scroll.
  Element column = div().id("friends-tab-content").flex_col().gap(rem(0.5f)).flex_1().min_h(ui::px(0));
  column.child(summary_row(model));
  if (auto notice = presence_notice(model, window)) column.child(std::move(*notice));
  column.child(friend_list(model, window));
  return column;
}

}  // namespace tandor::tray
