#pragma once
// One friend in the Home list: avatar, name and live state, Join for a live friend, the menu
// button and, when the list can be reordered, a drag handle. The row is a drop target for
// reordering and opens the friend menu on a right click.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ui/element.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/view/home/home_actions.hpp"

namespace tandor::tray {

// What the state line says for a friend, and whether they can be joined.
struct FriendStateDisplay {
  std::string_view text;
  std::uint32_t colour = 0;
  bool pulse = false;
  std::optional<std::string> live_code;
};
FriendStateDisplay friend_state_display(const Tandor& model, const std::string& friend_id);

// `index` is below the number of friends.
ui::Element render_friend_row(const std::shared_ptr<Tandor>& model, std::size_t index, ui::Window& window);

// Everything the row at `index` and its entry around it show, spelt out for ui::Window::keep.
std::string friend_row_key(const std::shared_ptr<Tandor>& model, std::size_t index, const ui::Window& window);

// The chip that follows the pointer while a friend is dragged.
ui::Element render_friend_drag_preview(const FriendDrag& drag, ui::Window& window);

}  // namespace tandor::tray
