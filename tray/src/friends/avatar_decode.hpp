#pragma once
// Turning downloaded avatar bytes into a 64×64 BGRA picture. Only PNG, JPEG, GIF and WebP,
// recognised by their signatures, reach a decoder, and no decode may need more than 64 MiB.

#include <optional>
#include <string_view>

#include "tray/src/friends/avatar_picture.hpp"

namespace tandor::tray {

inline constexpr std::size_t kAvatarDecodeLimit = 67'108'864;

std::optional<AvatarPicture> decode_avatar(std::string_view bytes);

}  // namespace tandor::tray
