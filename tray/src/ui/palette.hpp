/*
 * Keeps the shared colours as plain 0xRRGGBB numbers and turns them into ui::Color where they are
 * used.
 */
#pragma once
// The client's colours by role: a dark surface, warm off-white text and one accent.

#include <cstdint>

#include "platform/ui/style.hpp"

namespace tandor::tray::palette {

inline constexpr std::uint32_t kText = 0xE6E0D1;
inline constexpr std::uint32_t kTextSecondary = 0x99948A;
inline constexpr std::uint32_t kTextMuted = 0x66625B;
inline constexpr std::uint32_t kError = 0xEF4444;
inline constexpr std::uint32_t kLive = 0x22C55E;
inline constexpr std::uint32_t kAccent = 0xFF5A1F;
inline constexpr std::uint32_t kAccentLight = 0xFF6F38;
inline constexpr std::uint32_t kAccentDark = 0x8A3110;
inline constexpr std::uint32_t kOutlineWash = 0x241608;
inline constexpr std::uint32_t kDarkest = 0x070708;
// Also the tone of the scroll shades and their cue pill, so a change here shows there too.
inline constexpr std::uint32_t kPressed = 0x0D0D10;
inline constexpr std::uint32_t kSurface = 0x1A1A1D;
inline constexpr std::uint32_t kWash = 0x232327;
inline constexpr std::uint32_t kBorder = 0x2A2A2E;
inline constexpr std::uint32_t kBorderHover = 0x3A3A40;
inline constexpr std::uint32_t kHighlight = 0xFFBB69;

// Opacity is given apart from the colour, so one constant can serve at several strengths, as the
// gradient stops in scroll_fade.cpp do; left out, the colour is opaque.
inline ui::Color color(std::uint32_t rgb, float alpha = 1.0f) { return ui::Color::rgb(rgb, alpha); }

}  // namespace tandor::tray::palette
