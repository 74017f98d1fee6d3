/*
 * Carries out what the Home controls ask for by changing the Tandor model. Navigation sets the
 * screen and tab fields directly, while friend codes and friend changes go to helpers that return
 * effects, which the handlers here apply as tab switches, notices or clipboard writes. A
 * successful reorder, from the menu or by drag, is followed by saving the preferences and
 * restarting presence. Auto-scrolling during a drag is a chain of timers guarded by
 * autoscroll_running.
 */
#include "tray/src/view/home/home_actions.hpp"

#include <algorithm>
#include <chrono>

#include "platform/desktop/clipboard.hpp"
#include "tray/src/client/join_stream.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/client/notice.hpp"
#include "tray/src/friend_order/custom_order.hpp"
#include "tray/src/friends/friend_code_actions.hpp"
#include "tray/src/friends/friend_menu_actions.hpp"
#include "tray/src/friends/queue_friend_action.hpp"
#include "tray/src/supervisor/engine_sessions.hpp"
#include "tray/src/ui/hover_wash/drag_edge_autoscroll.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

void show_friends_notice(Tandor& model, const FriendsNotice& notice) {
  if (notice.kind == NoticeKind::Error)
    show_error_notice(model, notice.text);
  else
    show_notice(model, notice.kind, notice.text);
}

// Returns null when no menu is open or its friend has left the list. The pointer refers into the
// friends vector, so it must not be kept across a change to that list.
const Friend* menu_friend(const Tandor& model) {
  if (!model.friend_menu) return nullptr;
  const auto& friends = model.friends_state.friends;
  auto it = std::find_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.id == model.friend_menu->friend_id; });
  return it == friends.end() ? nullptr : &*it;
}

// Nothing is synced here; the due time is merely moved to the present.
void sync_friends_now(Tandor& model) { model.friends_state.next_friends_sync = model.now(); }

// Each step is a one-shot timer that arms the next, about 31 steps a second. The chain ends when
// the drag stops, the window goes inactive, the user leaves the Friends tab or there is nothing
// more to scroll. Every such exit must clear autoscroll_running, or on_friend_list_drag_move would
// refuse to start another chain.
void run_friend_autoscroll(std::weak_ptr<Tandor> weak, ui::Window& window) {
  window.after(32ms, [weak](ui::Window& w) {
    auto model = weak.lock();
    if (!model) return;
    if (!w.dragging() || !w.active() || model->screen != Screen::Home || model->home_tab != HomeTab::Friends) {
      model->autoscroll_running = false;
      return;
    }
    // The pointer is read from the window at each step, so scrolling goes on while the pointer
    // rests near an edge and sends no move events.
    if (!drag_edge_autoscroll(model->friend_scroll, w.pointer().x, w.pointer().y)) {
      model->autoscroll_running = false;
      return;
    }
    w.request_redraw();
    run_friend_autoscroll(weak, w);
  });
}

}  // namespace

void on_friends_tab(Tandor& model, ui::Window&) {
  model.home_tab = HomeTab::Friends;
  model.friend_menu.reset();
}

void on_requests_tab(Tandor& model, ui::Window&) {
  model.home_tab = HomeTab::Requests;
  model.friend_menu.reset();
  sync_friends_now(model);
}

void on_retry_friends(Tandor& model, ui::Window&) {
  const auto& error = model.friends_state.friends_error;
  if (error && std::holds_alternative<presence::SessionExpired>(*error))
    begin_sign_in(model);
  else
    sync_friends_now(model);
}

void on_open_watching(Tandor& model, ui::Window&) { model.screen = Screen::Watching; }

void on_start(Tandor& model, bool sharing) {
  if (sharing) {
    model.screen = Screen::Streaming;
    return;
  }
  // The old source list is cleared before the Share screen appears. An error from that step raises
  // a notice but doesn't stop the switch.
  const PickerRefresh refresh = clear_source_list(model.picker, engine_picker_sources(), model.clock);
  if (refresh.error_notice) show_error_notice(model, *refresh.error_notice);
  model.screen = Screen::Share;
}

void on_join_code(Tandor& model, ui::Window&) { join_stream_by_code(model, platform::clipboard_text()); }

void on_signout(Tandor& model, ui::Window&) { sign_out(model, true); }

void on_join_friend(Tandor& model, const std::string& code) { join_stream_by_code(model, code); }

void on_paste_friend(Tandor& model, ui::Window&) {
  const std::string clipboard = platform::clipboard_text();
  // Closing the help card first means that one left from an earlier paste stays open only if this
  // attempt asks for it again.
  model.friend_code_help_open = false;
  AddFriendEffects effects = add_friend_from_code(model.friends_state, model.session, model.language, clipboard);
  if (effects.show_help_card) model.friend_code_help_open = true;
  if (effects.tab) model.home_tab = *effects.tab == HomeTabChoice::Requests ? HomeTab::Requests : HomeTab::Friends;
  // A notice from this attempt replaces whatever is showing. Without one, a move to Friends clears
  // the old notice, while a move to Requests leaves it in place.
  if (effects.notice)
    show_friends_notice(model, *effects.notice);
  else if (effects.tab == HomeTabChoice::Friends)
    model.notice.reset();
}

void on_copy_friend(Tandor& model, ui::Window&) {
  CopyCodeEffects effects = copy_my_friend_code(model.session, model.language);
  if (effects.clipboard_text && model.hooks.set_clipboard_text) model.hooks.set_clipboard_text(*effects.clipboard_text);
  if (effects.hide_help_card) model.friend_code_help_open = false;
  show_friends_notice(model, effects.notice);
}

// Covers both stages of a change: queued but not yet sent, and sent but not yet answered.
bool friend_change_busy(const Tandor& model) {
  return model.friends_state.pending_friend_action || model.friends_state.friend_action_in_flight;
}

void request_friend_change(Tandor& model, FriendActionKind kind, std::string target_id,
                           std::optional<std::string> revision) {
  QueueEffects effects = queue_friend_action(model.friends_state, model.session, model.language, kind,
                                             std::move(target_id), std::move(revision));
  // The screen is set along with the tab because a change can be requested from outside Home, for
  // example from a suggestion card on another view.
  if (effects.open_requests) {
    model.home_tab = HomeTab::Requests;
    model.screen = Screen::Home;
  }
  if (effects.notice) show_friends_notice(model, *effects.notice);
}

void on_request_action(Tandor& model, FriendActionKind kind, const std::string& id,
                       const std::optional<std::string>& revision) {
  // A click during another change is dropped without a notice, unlike on_keep_friend, which goes
  // straight to request_friend_change.
  if (friend_change_busy(model)) return;
  request_friend_change(model, kind, id, revision);
}

void on_keep_friend(Tandor& model, const Friend& person) {
  request_friend_change(model, FriendActionKind::Request, person.id, std::nullopt);
}

void on_dismiss_friend(Tandor& model, const std::string& id) {
  std::erase_if(model.friends_state.people_seen, [&](const Friend& f) { return f.id == id; });
}

void on_friend_menu_remove(Tandor& model, ui::Window& window) {
  // The friend's id and the focus to restore are both copied before the menu is reset, since
  // menu_friend and restore_focus depend on the open menu. The root focus is preferred, and the
  // menu's own is the fallback.
  std::optional<std::string> target;
  if (const Friend* f = menu_friend(model)) target = f->id;
  std::optional<ui::FocusHandle> focus = model.root_focus;
  if (!focus && model.friend_menu) focus = model.friend_menu->restore_focus;
  model.friend_menu.reset();
  if (target) {
    std::optional<std::string> revision;
    const auto& contacts = model.friends_state.friend_lists.friends;
    // The revision comes from the synced contact lists, not from the displayed friends. If the
    // contact is missing there or its revision is empty, the removal is queued without one.
    auto it = std::find_if(contacts.begin(), contacts.end(), [&](const Contact& c) { return c.id == *target; });
    if (it != contacts.end() && !it->revision.empty()) revision = it->revision;
    request_friend_change(model, FriendActionKind::Remove, *target, std::move(revision));
  }
  if (focus) window.focus(*focus);
}

void on_friend_menu_mute(Tandor& model, ui::Window& window) {
  if (!menu_friend(model)) return;
  if (toggle_stream_alerts(model.friends_state, model.friend_menu, window)) save_model_preferences(model);
}

void on_friend_menu_move(Tandor& model, ui::Window& window, int direction) {
  // Any direction that isn't negative counts as down, including 0. A result without a new index
  // means the friend didn't move, so nothing is scrolled, saved or restarted.
  MenuMoveResult result = move_friend_from_menu(model.friends_state, model.preferences, model.session, model.friend_menu,
                                                window, direction < 0 ? MenuMove::Up : MenuMove::Down);
  if (!result.new_index) return;
  model.friend_scroll.scroll_to_item(*result.new_index);
  save_model_preferences(model);
  restart_presence(model);
}

bool on_friend_context_menu_key(Tandor& model, ui::Window& window, std::string_view key) {
  // False tells the caller that the key wasn't used here, so it can be handled elsewhere.
  if (key != "escape" || !model.friend_menu) return false;
  close_friend_menu(model.friend_menu, window);
  return true;
}

bool on_friend_row_drop(Tandor& model, const FriendDrag& drag, const std::string& target_id) {
  // The account is compared because the session can change while a row is being dragged, and the
  // drop would then reorder another account's list. The session is tested first, as its id is read
  // right after.
  if (model.screen != Screen::Home || model.home_tab != HomeTab::Friends || !model.session ||
      drag.account_id != model.session->id)
    return false;
  if (!reorder_friend(model.friends_state.friends, model.preferences, model.session, drag.friend_id, target_id))
    return false;
  save_model_preferences(model);
  restart_presence(model);
  return true;
}

void on_friend_list_drag_move(const std::shared_ptr<Tandor>& model, ui::Window& window, ui::Point pointer) {
  // Drag moves arrive in quick succession. Without this flag each could start its own timer chain,
  // and the list would scroll faster with every one.
  if (model->autoscroll_running) return;
  if (!drag_edge_autoscroll(model->friend_scroll, pointer.x, pointer.y)) return;
  model->autoscroll_running = true;
  window.request_redraw();
  run_friend_autoscroll(model, window);
}

}  // namespace tandor::tray
