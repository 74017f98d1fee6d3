#pragma once
// Decoded avatars as pictures the framework draws. A friend's picture is made once per decoded
// avatar and shared by every frame that shows it.

#include <memory>

#include "platform/ui/element.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/friends/avatar_picture.hpp"

namespace tandor::tray {

ui::Picture friend_avatar_picture(const Tandor& model, const std::string& friend_id);
ui::Picture own_avatar_picture(const Tandor& model);

}  // namespace tandor::tray
