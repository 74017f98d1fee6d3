#pragma once
// The open friend menu: mute or unmute stream alerts, move up, move down, remove; anchored where
// it was opened and kept 8 px inside the window.

#include <memory>
#include <optional>

#include "platform/ui/element.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

inline constexpr float kFriendMenuWidth = 228;
inline constexpr float kFriendMenuMargin = 8;

// The menu's top-left corner for an anchor, moved back inside a window of `window_size` so that
// a panel of `panel_size` keeps the margin from every edge.
ui::Point clamp_friend_menu(ui::Point anchor, ui::Size panel_size, ui::Size window_size);

// Nothing while no menu is open or its friend has left the list.
std::optional<ui::Element> render_friend_menu(const std::shared_ptr<Tandor>& model, ui::Window& window);

ui::Element friend_menu_item(const std::shared_ptr<Tandor>& model, const ui::Window& window, std::string_view id,
                             std::string_view label, int direction, const std::optional<ui::FocusHandle>& focus);

}  // namespace tandor::tray
