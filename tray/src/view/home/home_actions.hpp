#pragma once
// What the Home screen's controls do to the model. Each runs on the UI thread inside the
// listener frame (redraw and click sound are the frame's); none blocks.

#include <optional>
#include <string>

#include "platform/ui/window.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/friends/friend_action.hpp"

namespace tandor::tray {

// The value a friend row's drag carries while the list is reordered.
struct FriendDrag {
  std::string account_id;
  std::string friend_id;
  std::string friend_name;
};

// Tabs. Either closes an open friend menu without moving focus; Requests also makes the next
// friend sync due now.
void on_friends_tab(Tandor& model, ui::Window& window);
void on_requests_tab(Tandor& model, ui::Window& window);
// Signs in again when the relay refused the session, else syncs friends at the next tick.
void on_retry_friends(Tandor& model, ui::Window& window);
void on_open_watching(Tandor& model, ui::Window& window);
// `sharing` is whether a share ran when the button was drawn.
void on_start(Tandor& model, bool sharing);
void on_join_code(Tandor& model, ui::Window& window);
void on_signout(Tandor& model, ui::Window& window);
void on_join_friend(Tandor& model, const std::string& code);

// Friend codes.
void on_paste_friend(Tandor& model, ui::Window& window);
void on_copy_friend(Tandor& model, ui::Window& window);

// Friend changes: refused with a notice, or queued for the friend sync.
void request_friend_change(Tandor& model, FriendActionKind kind, std::string target_id,
                           std::optional<std::string> revision);
bool friend_change_busy(const Tandor& model);
void on_request_action(Tandor& model, FriendActionKind kind, const std::string& id,
                       const std::optional<std::string>& revision);
void on_keep_friend(Tandor& model, const Friend& person);
void on_dismiss_friend(Tandor& model, const std::string& id);
// The first person met or pasted who is not the user, a friend or a pending request.

// The friend menu.
void on_friend_menu_remove(Tandor& model, ui::Window& window);
void on_friend_menu_mute(Tandor& model, ui::Window& window);
// Moves the menu's friend one row (-1 up, +1 down) and scrolls the list to its new row.
void on_friend_menu_move(Tandor& model, ui::Window& window, int direction);
// Escape closes the menu; true when it did.
bool on_friend_context_menu_key(Tandor& model, ui::Window& window, std::string_view key);

// Reordering by drag: only on Home's Friends tab, for the account the drag began under.
bool on_friend_row_drop(Tandor& model, const FriendDrag& drag, const std::string& target_id);

// One auto-scroll step for a drag move; starts the repeating task when it scrolled.
void on_friend_list_drag_move(const std::shared_ptr<Tandor>& model, ui::Window& window, ui::Point pointer);

}  // namespace tandor::tray
