#pragma once
// A decoded avatar: always 64×64, blue, green, red, alpha per pixel, rows top to bottom.

#include <cstdint>
#include <vector>

namespace tandor::tray {

inline constexpr int kAvatarSide = 64;

struct AvatarPicture {
  int width = kAvatarSide;
  int height = kAvatarSide;
  std::vector<std::uint8_t> bgra = std::vector<std::uint8_t>(kAvatarSide * kAvatarSide * 4);
  friend bool operator==(const AvatarPicture&, const AvatarPicture&) = default;
};

}  // namespace tandor::tray
