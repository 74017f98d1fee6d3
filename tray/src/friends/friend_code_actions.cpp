/*
 * Decides what the two friend-code buttons do and returns the outcome as effects for the caller to
 * carry out; the clipboard and the help card are not touched here. Copying changes no state.
 * Adding runs through its refusals in order (signed out, unreadable text, own code, existing
 * friend, pending request) and only then changes FriendsState, by putting the person at the front
 * of people_seen. No friend request is sent from here.
 */
#include "tray/src/friends/friend_code_actions.hpp"

#include <algorithm>

#include "tray/src/friends/friend_code.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/session/remember_profile.hpp"

namespace tandor::tray {
namespace {

FriendsNotice text(NoticeKind kind, Language language, std::string_view english) {
  return FriendsNotice{kind, std::string(localized(language, english))};
}

// A template because it searches both Friend and Contact lists, which share only the `id` field
// used here.
template <class List>
bool holds_id(const List& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.id == id; });
}

}  // namespace

CopyCodeEffects copy_my_friend_code(const std::optional<Session>& session, Language language) {
  if (!session) {
    return {std::nullopt, false, text(NoticeKind::Error, language, "Sign in with Discord to share your friend code.")};
  }
  auto code = own_friend_code(*session);
  if (!code) {
    return {std::nullopt, false,
            FriendsNotice{NoticeKind::Error,
                          fill_template_error(localized(language, "Could not copy friend code: {}"), code.error())}};
  }
  return {std::move(*code), true,
          text(NoticeKind::Success, language, "Friend code copied. Send it to your friend so they can add you.")};
}

AddFriendEffects add_friend_from_code(FriendsState& state, const std::optional<Session>& session, Language language,
                                      std::string_view clipboard) {
  if (!session) return {text(NoticeKind::Info, language, "Sign in with Discord to add friends."), false, std::nullopt};
  auto parsed = parse_friend_code(clipboard);
  // Unreadable text brings up the help card alone; the parser's reason is not shown.
  if (!parsed) return {std::nullopt, true, std::nullopt};
  if (parsed->id == session->id) return {text(NoticeKind::Info, language, "That is your own friend code."), false, {}};
  // Named as the code names them: that is the name the user just pasted.
  if (holds_id(state.friends, parsed->id)) {
    return {FriendsNotice{NoticeKind::Info, fill_template(localized(language, "{} is already a friend."), parsed->name)},
            false, std::nullopt};
  }
  // Both directions count as pending, and the user is taken to the Requests tab instead of getting
  // a second suggestion.
  if (holds_id(state.friend_lists.incoming, parsed->id) || holds_id(state.friend_lists.outgoing, parsed->id)) {
    return {text(NoticeKind::Info, language, "There is already a pending request. Open it here to respond or cancel."),
            false, HomeTabChoice::Requests};
  }
  // Removing an older entry first keeps each id from appearing twice and moves a known person to
  // the top under the pasted name. It has to come before the insert, which moves `parsed` away.
  std::erase_if(state.people_seen, [&](const Friend& f) { return f.id == parsed->id; });
  state.people_seen.insert(state.people_seen.begin(), std::move(*parsed));
  // The new entry is at the front, so the cap drops entries from the far end.
  if (state.people_seen.size() > kRememberedProfiles) state.people_seen.resize(kRememberedProfiles);
  return {std::nullopt, false, HomeTabChoice::Friends};
}

}  // namespace tandor::tray
