#pragma once
// The card that offers one person met in a session, or whose code was pasted, as a new friend.
// Drawn by Home (with an entrance) and by the root and streaming views.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/element.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

struct FriendSuggestionCard {
  std::string id;  // the person offered
  ui::Element card;
};

// Nothing when there is nobody to offer.
std::optional<FriendSuggestionCard> render_friend_suggestion(const std::shared_ptr<Tandor>& model, ui::Window& window);

}  // namespace tandor::tray
