#pragma once
// The images of the relay's avatar preparation: a decoded picture in 8-bit straight
// RGBA, and the 24 x 24 avatar bitmap that a WatchProfile carries as base64.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandor::relay {

inline constexpr std::uint32_t kAvatarSide = 24;
inline constexpr std::size_t kAvatarBytes = kAvatarSide * kAvatarSide * 4;  // 2,304
inline constexpr std::size_t kAvatarTextLength = kAvatarBytes / 3 * 4;     // 3,072

// Rows top to bottom, each left to right, 4 bytes per pixel: red, green, blue, straight alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels{};  // width * height * 4 bytes

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

using AvatarBitmap = std::array<std::uint8_t, kAvatarBytes>;

}  // namespace tandor::relay
