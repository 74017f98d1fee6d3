#pragma once
// Friend codes: "tandor-friend:1:{id}:{name}", the text one user sends another outside the relay
// so that the receiver can offer a friend request.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "tray/src/session/client_session.hpp"
#include "tray/src/session/friend.hpp"

namespace tandor::tray {

inline constexpr std::string_view kFriendCodePrefix = "tandor-friend:1:";
inline constexpr std::size_t kFriendCodeMaxBytes = 512;
inline constexpr std::size_t kFriendCodeMaxNameChars = 128;

// The friend a code names, avatar absent. Fails with one of "friend code is too long",
// "copy a personal friend code from Tandor, then try again", "invalid Discord id in friend code"
// (over the number parser's failure when it is not a number at all), "invalid name in friend code".
Result<Friend> parse_friend_code(std::string_view text);

// The signed-in account's own code, offered only when it reads back.
Result<std::string> own_friend_code(const Session& session);

}  // namespace tandor::tray
