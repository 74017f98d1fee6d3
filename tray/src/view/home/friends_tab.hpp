#pragma once
// The Friends tab: how many friends stream, the way to the open viewer windows, the presence
// notice and the scrolling list of friend rows; or the "No friends yet" card.

#include <cstddef>
#include <memory>

#include "platform/ui/element.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

// Friends who are live or whose stream is full.
std::size_t streaming_friend_count(const Tandor& model);

// Home's "Sign in" button, a tab stop that starts the sign-in unless one is already running.
ui::Element home_sign_in_button(const std::shared_ptr<Tandor>& model, const ui::Window& window, std::string_view id);

ui::Element render_friends_tab(const std::shared_ptr<Tandor>& model, ui::Window& window);

}  // namespace tandor::tray
