/*
 * Builds one row of the friend list and the key that describes it. friend_state_display turns the
 * presence map into a text, a colour, a pulse flag and perhaps a join code, and both
 * friend_row_key and render_friend_row start from that result. The key spells out what the row
 * shows and what its listeners capture, so a value that the rendering newly reads belongs in the
 * key too; otherwise two rows that differ would have equal keys. Listeners hold the model weakly
 * and copy what they need of the friend.
 */
#include "tray/src/view/home/friend_row.hpp"

#include <algorithm>
#include <chrono>

#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/hover_wash/hover_wash.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/home/avatar_pictures.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/home/home_units.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using palette::color;
using ui::Element;
using ui::div;

constexpr std::uint32_t kWatchingYellow = 0xFACC15;
constexpr std::uint32_t kRowWash = 0x1F1F24;
// Shared by the menu button and the right press, so both ways of opening the menu click alike.
constexpr std::uint8_t kMenuOpenClick = 5;

// One open viewer of the code is enough. right_group then shows a note in place of the join
// button, and friend_row_key records the same answer.
bool already_watching(const Tandor& m, const std::string& code) {
  return std::any_of(m.watch_sessions.begin(), m.watch_sessions.end(),
                     [&](const WatchSession& s) { return s.code == code; });
}

// The payload is made when the row is built and travels with the drag, so neither the preview nor
// the drop has to read this row again.
Element drag_handle(const std::string& id, FriendDrag payload) {
  return div()
      .id("friend-drag-" + id)
      .flex()
      .center()
      .w(16)
      .h(32)
      .no_shrink()
      .text_color(color(palette::kTextMuted))
      .hover([](ui::Style& s) { s.text.color = color(palette::kAccent); })
      .cursor(ui::Cursor::Grabbing)
      .child(ui::text("⠿"))
      .on_drag<FriendDrag>(std::move(payload), render_friend_drag_preview);
}

Element state_line(const Tandor& m, const std::string& id, const FriendStateDisplay& state, bool muted) {
  // The zero minimum width lets the line become narrower than its content. The state text refuses
  // to shrink, so in a narrow row the muted note is what gets cut.
  Element line = div().flex_row().items_center().gap(rem(0.25f)).min_w(ui::px(0));
  // The pulse depends on whether the window is active, which is why friend_row_key records
  // window_active.
  line.child(state.pulse ? live_pulse(m.window_active) : status_dot(state.colour));
  // The fade's id contains the text, so a new state fades in, while a redraw with the same text
  // keeps the same id.
  line.child(ui::text(std::string(state.text))
                 .text_color(color(state.colour))
                 .text_size(rem(0.75f))
                 .no_shrink()
                 .animate(eased_once(id + "-" + std::string(state.text), 140ms), fade_in));
  if (muted) {
    line.child(ui::text("· " + std::string(ui_text(m.language, UiText::AlertsMuted)))
                   .text_color(color(palette::kTextMuted))
                   .text_size(rem(0.75f))
                   .truncate());
  }
  return line;
}

// While this friend's menu is open, the border has the accent colour at rest, under the pointer
// and with the focus, so neither hover nor focus hides which row the menu belongs to.
Element menu_button(const std::shared_ptr<Tandor>& model, const Friend& f, bool menu_open) {
  const std::uint32_t border = menu_open ? palette::kAccent : palette::kBorder;
  const std::uint32_t hover_border = menu_open ? palette::kAccent : palette::kBorderHover;
  const std::uint32_t focus_border = menu_open ? palette::kAccent : palette::kTextSecondary;
  Element b = div()
                  .id("friend-row-more-" + f.id)
                  .size(26)
                  .rounded(rem(0.375f))
                  .border(1, color(border))
                  .text_color(color(menu_open ? palette::kText : palette::kTextSecondary))
                  .text_size(rem(0.875f))
                  .flex()
                  .center()
                  .cursor(ui::Cursor::PointingHand)
                  .hover([hover_border](ui::Style& s) {
                    s.background = color(palette::kWash);
                    s.text.color = color(palette::kText);
                    s.border_color = color(hover_border);
                  });
  if (menu_open) b.bg(color(palette::kWash));
  if (keyboard_navigation()) {
    b.focus_look([focus_border](ui::Style& s) {
      s.background = color(palette::kWash);
      s.text.color = color(palette::kText);
      s.border_color = color(focus_border);
    });
  }
  // The click listener takes a copy of the friend as well, because `f` refers into a list that may
  // change before the press.
  std::weak_ptr<Tandor> weak = model;
  return std::move(b)
      .child(ui::text("⋯"))
      .tab_stop(0)
      .on_click([weak, f](ui::MouseEvent& e, ui::Window& w) {
        // A press from the keyboard has no pointer position to use, so the menu is anchored at the
        // button's lower left corner.
        const ui::Point anchor = e.from_keyboard ? ui::Point{e.target.x, e.target.bottom()} : e.position;
        run_window_listener(weak, e, w, kMenuOpenClick, [&](Tandor& t, ui::Window& win) {
          open_friend_menu(t.friend_menu, f, anchor.x, anchor.y, win);
        });
      });
}

Element right_group(const std::shared_ptr<Tandor>& model, const Friend& f, const FriendStateDisplay& state,
                    const ui::Window& window) {
  const Tandor& m = *model;
  Element group = div().flex_row().items_center().gap(rem(0.5f)).no_shrink();
  if (state.live_code && already_watching(m, *state.live_code)) {
    group.child(ui::text(std::string(ui_text(m.language, UiText::FriendWatching)))
                    .id("friend-watching-" + f.id)
                    .text_color(color(palette::kTextMuted))
                    .text_size(rem(0.75f)));
  } else if (state.live_code) {
    // Copied out because the listener outlives `state`, which belongs to the render call.
    const std::string code = *state.live_code;
    group.child(div()
                    .relative()
                    .animate(eased_once("join-in-" + f.id, 220ms), fade_slide_in(8))
                    .child(indexed_button_bold(window, "join-friend-" + f.id, ui_text(m.language, UiText::JoinFriend))
                               .tab_stop(0)
                               .on_click(window_click(model, kNoClick, [code](Tandor& t, ui::Window&) {
                                 on_join_friend(t, code);
                               }))));
  } else {
    // Like the other two branches, this adds exactly one child, so the menu button is the group's
    // second child in every case.
    group.child(div());
  }
  const bool menu_open = m.friend_menu && m.friend_menu->friend_id == f.id;
  group.child(menu_button(model, f, menu_open));
  return group;
}

// The context menu on a right press, scrolling to the row on Tab, and dropping a dragged friend.
void listen_to_row(Element& row, const std::shared_ptr<Tandor>& model, const Friend& f, std::size_t index) {
  std::weak_ptr<Tandor> weak = model;
  row.on_mouse_down(ui::MouseButton::Right, [weak, f](ui::MouseEvent& e, ui::Window& w) {
    auto t = weak.lock();
    if (!t) return;
    open_friend_menu(t->friend_menu, f, e.position.x, e.position.y, w);
    if (w.active() && t->root_focus) t->hooks.click(kMenuOpenClick);
    w.request_redraw();
    e.stop_propagation();
    // The menu took the focus; the press must not take it back.
    e.keep_focus();
  });
  // Only scrolls the row into view: the key is not stopped, so Tab can still move the focus.
  // `index` is the row's place when it was built, so a row that moves needs new listeners even if
  // its friend is unchanged.
  row.on_key_down([weak, index](ui::KeyEvent& e, ui::Window& w) {
    auto t = weak.lock();
    if (!t || e.key != "tab") return;
    t->friend_scroll.scroll_to_item(index);
    w.request_redraw();
  });
  // The target is named by id, not by place, so it still means the same friend if the list is
  // reordered before the drop. A redraw is requested only when on_friend_row_drop reports true.
  row.on_drop<FriendDrag>([weak, target = f.id](const FriendDrag& drag, ui::MouseEvent&, ui::Window& w) {
    auto t = weak.lock();
    if (t && on_friend_row_drop(*t, drag, target)) w.request_redraw();
  });
}

}  // namespace

FriendStateDisplay friend_state_display(const Tandor& m, const std::string& friend_id) {
  const auto& presence = m.friends_state.presence_by_id;
  auto it = presence.find(friend_id);
  // A friend without an entry reads as being checked while the map is empty or presence holds an
  // error, and as not streaming otherwise. With entries for two other friends and no error, a
  // third one is shown as not streaming. An error does not hide the entries that exist.
  if (it == presence.end()) {
    if (presence.empty() || m.presence.error) return {ui_text(m.language, UiText::PresenceChecking), palette::kTextMuted, false, {}};
    return {ui_text(m.language, UiText::NotStreaming), palette::kTextSecondary, false, {}};
  }
  // The cases are positions in the presence variant, so reordering its alternatives changes what
  // is shown here. Position 1 must stay Live, because std::get throws for an alternative that is
  // not the active one. It is also the only case with a pulse and a join code.
  switch (it->second.index()) {
    case 1: return {ui_text(m.language, UiText::StreamingNow), palette::kLive, true, std::get<presence::Live>(it->second).code};
    case 2: return {ui_text(m.language, UiText::StreamIsFull), palette::kTextSecondary, false, {}};
    case 3: return {ui_text(m.language, UiText::FriendWatching), kWatchingYellow, false, {}};
    default: return {ui_text(m.language, UiText::NotStreaming), palette::kTextSecondary, false, {}};
  }
}

// `index` must lie inside the friend list; neither this function nor render_friend_row tests it.
std::string friend_row_key(const std::shared_ptr<Tandor>& model, std::size_t index, const ui::Window& window) {
  const Tandor& m = *model;
  const Friend& f = m.friends_state.friends[index];
  const FriendStateDisplay state = friend_state_display(m, f.id);
  std::string key;
  key.reserve(160);
  // Lengths first, so no two different inputs spell the same key.
  auto add = [&key](std::string_view part) {
    // Without lengths, "ab" then "c" and "a" then "bc" would both spell abc; with them they give
    // 2:ab1:c and 1:a2:bc.
    key += std::to_string(part.size());
    key += ':';
    key += part;
  };
  auto add_number = [&key](std::uint64_t v) {
    // The closing mark does the same for numbers: 1 then 23 gives 1;23; while 12 then 3 gives
    // 12;3;.
    key += std::to_string(v);
    key += ';';
  };
  // The listeners hold the model and the row's place.
  add_number(reinterpret_cast<std::uintptr_t>(model.get()));
  add_number(index);
  add(f.id);
  add(f.name);
  // The flag keeps a missing address apart from an empty one, since both are added as 0: on the
  // next step.
  key += f.avatar_url ? 'u' : '-';
  add(f.avatar_url.value_or(""));
  add(state.text);
  add_number(state.colour);
  add_number(static_cast<std::uint64_t>(m.language));
  add(state.live_code.value_or("-"));
  // A picture held by the last tree cannot be freed, so its address is not reused.
  add_number(reinterpret_cast<std::uintptr_t>(friend_avatar_picture(m, f.id).get()));
  // Must stay the same test as the one for the drag handle in render_friend_row. The session id is
  // part of the key because the handle's payload carries it.
  const bool draggable = m.session && m.friends_state.friends.size() >= 2;
  add(draggable ? m.session->id : "-");
  key += m.friends_state.muted_stream_alert_friend_ids.contains(f.id) ? 'm' : '-';
  key += state.pulse ? 'p' : '-';
  key += m.window_active ? 'a' : '-';
  key += m.friend_menu && m.friend_menu->friend_id == f.id ? 'o' : '-';
  key += keyboard_navigation() ? 'k' : '-';
  // This depends on the open viewers and not on presence, so opening or closing a viewer changes
  // the key even when the friend's state stays the same.
  const bool watching = state.live_code && already_watching(m, *state.live_code);
  key += watching ? 'w' : '-';
  hover_wash_key(window, "friend-row-" + f.id, key);
  // The join button is built only in this case, so only then does its wash belong in the key.
  if (state.live_code && !watching) hover_wash_key(window, "join-friend-" + f.id, key);
  return key;
}

ui::Element render_friend_row(const std::shared_ptr<Tandor>& model, std::size_t index, ui::Window& window) {
  const Tandor& m = *model;
  const Friend& f = m.friends_state.friends[index];
  const std::string row_id = "friend-row-" + f.id;
  const FriendStateDisplay state = friend_state_display(m, f.id);
  const bool muted = m.friends_state.muted_stream_alert_friend_ids.contains(f.id);

  Element row = div()
                    .group(row_id)
                    .relative()
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .gap(rem(0.5f))
                    .no_shrink()
                    .min_h(ui::px(60))
                    .padding({rem(0.5f), rem(0.75f), rem(0.5f), rem(0.75f)})
                    .rounded(rem(0.375f))
                    .bg(color(palette::kSurface))
                    .border(1, color(palette::kBorder))
                    .hover([](ui::Style& s) { s.border_color = color(palette::kBorderHover); });
  // The wash has to be the row's first child, because the next step reaches it through front().
  // The row's own content is therefore added after this point.
  row = hover_wash_button(window, std::move(row), row_id, kRowWash);
  // A press held inside the row hides the wash.
  row.child_list().front().group_pressed(row_id, [](ui::Style& s) { s.opacity = 0; });
  row = friend_drop_target_style<FriendDrag>(std::move(row), f.id, [](const FriendDrag& d) { return d.friend_id; });

  listen_to_row(row, model, f, index);

  Element left = div().flex_row().items_center().gap(rem(0.5f)).min_w(ui::px(0));
  // A handle needs a session, whose id goes into the payload, and at least two friends, since a
  // single one has nowhere to move.
  if (m.session && m.friends_state.friends.size() >= 2)
    left.child(drag_handle(f.id, FriendDrag{m.session->id, f.id, f.name}));
  left.child(avatar_circle(friend_avatar_picture(m, f.id), f.name, 32));
  // The zero minimum widths here and on `left` let a long name be truncated; without them it could
  // press against the right group, which does not shrink.
  left.child(div()
                 .flex_col()
                 .gap(rem(0.125f))
                 .min_w(ui::px(0))
                 .child(colored_text(f.name, palette::kText).id("friend-name-" + f.id).font_weight(600).truncate())
                 .child(state_line(m, f.id, state, muted)));
  row.child(std::move(left));
  row.child(right_group(model, f, state, window));
  return row;
}

// Draws from the payload alone, so it needs neither the model nor the friend list. The maximum
// width of 240 is what makes truncate cut a long name.
ui::Element render_friend_drag_preview(const FriendDrag& drag, ui::Window&) {
  return div()
      .id("friend-drag-preview")
      .flex_row()
      .items_center()
      .gap(rem(0.5f))
      .max_w(ui::px(240))
      .padding({rem(0.5f), rem(0.75f), rem(0.5f), rem(0.75f)})
      .rounded(rem(0.375f))
      .border(1, color(palette::kAccent))
      .bg(color(palette::kSurface))
      .shadow({ui::Shadow{color(0x000000, 0.1f), 0, 4, 6, -1}, ui::Shadow{color(0x000000, 0.1f), 0, 2, 4, -2}})
      .child(ui::text("⠿").text_color(color(palette::kAccent)))
      .child(colored_text(drag.friend_name, palette::kText).id("friend-drag-name").truncate());
}

}  // namespace tandor::tray
