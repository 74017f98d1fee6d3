#pragma once
// Sizes of the Home views in the framework's root text size (16 px).

namespace tandor::tray {

inline constexpr float rem(float r) { return r * 16.0f; }

}  // namespace tandor::tray
