#pragma once
// The reveal clock of the root view's notice and update entries: for each entry it remembers
// when its current content was first shown and returns the time since, up to 620 ms, for the
// entry's dot-frame sweep and fade.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.hpp"

namespace tandor::ui {
class Window;
}

namespace tandor::tray::view::toast::dither {

// Kept as the element state of its entry's id: dropped when a frame does not draw the entry.
struct Entry {
  bool created = false;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> entry_key;
  std::optional<Clock::MonotonicTime> shown_at;
};

}  // namespace tandor::tray::view::toast::dither

namespace tandor::tray {

using RevealKey = std::optional<std::pair<std::uint64_t, std::uint32_t>>;

inline constexpr std::uint32_t kRevealSettledNs = 620'000'000;

// Nanoseconds since `key` was first shown under `entry_id` (asking for another frame while below
// 620 ms), or 620000000 once settled or when `animate` is off.
std::uint32_t reveal_elapsed(ui::Window& window, const std::string& entry_id, RevealKey key, bool animate);

}  // namespace tandor::tray
