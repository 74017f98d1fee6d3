#include "engine/src/overlay/composition/control_animations.hpp"

#include "engine/src/overlay/composition/control_groups.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds kQuick = 180ms;
constexpr nanoseconds kCalm = 300ms;
// An inactive window's controls dim at half the pace they brighten at.
constexpr nanoseconds kDimming = 600ms;
// The panel stays open this long after the pointer leaves it, so a pointer that slips off the
// chip or the panel for a moment does not close it.
constexpr nanoseconds kPanelHoverLinger = 350ms;

void move_tween(OverlayTween& tween, bool on, nanoseconds up, nanoseconds down, const OverlayState& s,
                Clock::MonotonicTime now) {
  const float target = on ? 1.0f : 0.0f;
  if (!s.animations_enabled) {
    tween.snap(target);
  } else {
    tween.retarget(target, on ? up : down, now);
  }
}

void panel_hover_bookkeeping(OverlayState& s, Clock::MonotonicTime now) {
  if (hovered(s, {ControlKind::RosterChip, ControlKind::ProfileToggle, ControlKind::WatcherPanel}) &&
      roster_has_content(s)) {
    s.roster_hovered = true;
    s.roster_hover_left_at.reset();
  } else if (s.roster_hovered) {
    if (!s.roster_hover_left_at) s.roster_hover_left_at = now;
    if (elapsed_since(*s.roster_hover_left_at, now) >= kPanelHoverLinger) {
      s.roster_hovered = false;
      s.roster_hover_left_at.reset();
    }
  }
}

void move_tweens(OverlayState& s, Clock::MonotonicTime now) {
  move_tween(s.roster_tween, panel_open_target(s), kCalm, kCalm, s, now);
  move_tween(s.pill_hover_tween, hovered(s, {ControlKind::StatusPill}), kQuick, kCalm, s, now);
  move_tween(s.volume_tween, sound_control_hovered(s) || s.volume_dragging, kQuick, kCalm, s, now);
  move_tween(s.mute_tween, s.muted, kQuick, kQuick, s, now);
  move_tween(s.pin_tween, s.pinned, kQuick, kQuick, s, now);
  move_tween(s.full_screen_tween, s.full_screen, kQuick, kQuick, s, now);
  move_tween(s.active_tween, s.window_active, kCalm, kDimming, s, now);
  for (std::size_t i = 0; i < s.hover_tweens.size(); ++i) {
    move_tween(s.hover_tweens[i], s.hovered_control && static_cast<std::size_t>(*s.hovered_control) == i, kQuick,
               kQuick, s, now);
  }
}

void follow_viewer_count(OverlayState& s, Clock::MonotonicTime now) {
  if (s.viewer_count == s.viewer_count_shown) return;
  const bool had = s.viewer_count_shown.has_value();
  s.viewer_count_previous = s.viewer_count_shown;
  s.viewer_count_shown = s.viewer_count;
  // A first count, or one without animations, shows at once: its slide is over already.
  s.viewer_count_changed_at = s.animations_enabled && had ? now : now - kCountSlide;
}

}  // namespace

void move_control_animations(OverlayState& s, Clock::MonotonicTime now) {
  panel_hover_bookkeeping(s, now);
  move_tweens(s, now);
  follow_viewer_count(s, now);
}

}  // namespace tandor::engine::overlay
