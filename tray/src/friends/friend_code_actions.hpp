#pragma once
// "Copy my code" and "Add friend" on the Home screen: the own code offered for the clipboard,
// and a pasted code turned into the first friend suggestion unless it names someone known.

#include <optional>
#include <string>
#include <string_view>

#include "tray/src/friends/friends_state.hpp"
#include "tray/src/friends/friends_text.hpp"
#include "tray/src/i18n/language.hpp"
#include "tray/src/session/client_session.hpp"

namespace tandor::tray {

struct CopyCodeEffects {
  std::optional<std::string> clipboard_text;  // put on the clipboard as plain text
  bool hide_help_card = false;
  FriendsNotice notice;
};

CopyCodeEffects copy_my_friend_code(const std::optional<Session>& session, Language language);

enum class HomeTabChoice { Friends, Requests };

struct AddFriendEffects {
  std::optional<FriendsNotice> notice;
  bool show_help_card = false;  // the text held no friend code
  std::optional<HomeTabChoice> tab;
};

// `clipboard` is the clipboard's text, empty when it holds none. The help card is hidden first
// in every case but a text that does not parse.
AddFriendEffects add_friend_from_code(FriendsState& state, const std::optional<Session>& session, Language language,
                                      std::string_view clipboard);

}  // namespace tandor::tray
