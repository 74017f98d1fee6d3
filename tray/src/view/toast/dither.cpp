/*
 * Keeps each entry's start time in the window's element state and restarts it when the key
 * changes.
 */
#include "tray/src/view/toast/dither.hpp"

#include <chrono>

#include "platform/ui/window.hpp"

namespace tandor::tray {

std::uint32_t reveal_elapsed(ui::Window& window, const std::string& entry_id, RevealKey key, bool animate) {
  const Clock::MonotonicTime now = window.now();
  auto& entry = window.state<view::toast::dither::Entry>(entry_id);
  // The created flag is needed because an empty key equals the default one and would not count as
  // new.
  if (!entry.created || entry.entry_key != key) {
    entry.created = true;
    entry.entry_key = key;
    entry.shown_at = animate ? std::optional(now) : std::nullopt;
  }
  if (animate && entry.shown_at) {
    const auto elapsed = now > *entry.shown_at ? now - *entry.shown_at : Clock::MonotonicTime::duration::zero();
    if (elapsed < std::chrono::nanoseconds(kRevealSettledNs)) {
      window.request_animation_frame();
      return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    }
  }
  // Clearing the start makes settling final: the same key does not replay.
  entry.shown_at.reset();
  return kRevealSettledNs;
}

}  // namespace tandor::tray
