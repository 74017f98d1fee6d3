/*
 * Derives the controls' visibility from stored instants, and keeps the roster and the state that
 * hangs on it in step. advance_overlay_clock moves the fade's starting point when there is
 * activity, and controls_visibility computes a level from those fields and the given time without
 * changing them. Both use a hold time that depends on whether the panel is open, so a roster
 * change can also alter the fade. set_overlay_roster swaps in a new roster with its decoded
 * pictures and drops the cached composition.
 */
#include "engine/src/overlay/overlay_state.hpp"

#include <algorithm>
#include <cmath>

#include "common/base64.hpp"

namespace tandor::engine::overlay {
namespace {

using std::chrono::duration;
using std::chrono::nanoseconds;

constexpr nanoseconds kHold{3'500'000'000};
constexpr nanoseconds kPanelHold{6'000'000'000};
constexpr nanoseconds kFadeIn{300'000'000};
constexpr nanoseconds kFadeOut{600'000'000};
// Longer than the longest hold plus the fade-out (6 s + 0.6 s), so a last activity backdated by
// this much makes new controls start fully hidden.
constexpr nanoseconds kStartHidden{7'000'000'000};
constexpr float kWakeLevel = 0.12f;
// A picture is 24 x 24 x 4 = 2304 bytes, which base64 writes as 2304 / 3 x 4 = 3072 characters
// without padding.
constexpr std::size_t kAvatarTextLength = 3072;

// An instant after `now` counts as no time at all.
nanoseconds elapsed(Clock::MonotonicTime since, Clock::MonotonicTime now) {
  return now > since ? std::chrono::duration_cast<nanoseconds>(now - since) : nanoseconds{0};
}

float ratio(nanoseconds part, nanoseconds whole) {
  return static_cast<float>(duration<double>(part).count() / duration<double>(whole).count());
}

float ease_out(float p) { return 1.0f - std::pow(1.0f - p, 5.0f); }

bool panel_open(const OverlayState& state) { return panel_open_target(state); }

bool same_roster(const std::optional<signal::message::WatchRoster>& a,
                 const std::optional<signal::message::WatchRoster>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

bool is_roster_control(ControlKind kind) {
  return kind == ControlKind::RosterChip || kind == ControlKind::ProfileToggle || kind == ControlKind::WatcherPanel;
}

// Clears what would otherwise outlast the roster: the pin and hover flags, a pending share
// request, and the rectangles and hover of roster controls, which could still be hit or shown as
// hovered.
void forget_empty_roster(OverlayState& state) {
  state.roster_pinned = false;
  state.roster_hovered = false;
  state.profile_share_request.reset();
  std::erase_if(state.controls, [](const ControlRect& rect) { return is_roster_control(rect.kind); });
  if (state.hovered_control && is_roster_control(*state.hovered_control)) state.hovered_control.reset();
}

}  // namespace

OverlayState::OverlayState(bool monitor, std::uint32_t cascade_position, bool animations,
                           std::shared_ptr<ConnectionStageState> stage, Clock::MonotonicTime now)
    : animations_enabled(animations),
      monitor_profile(monitor),
      cascade(cascade_position),
      muted(monitor),
      pinned(monitor),
      viewer_count_changed_at(now - std::chrono::milliseconds(300)),
      stage_record(std::move(stage)),
      last_activity(now - kStartHidden),
      fade_in_started_at(now),
      pulse_epoch(now) {
  for (OverlayTween& tween : hover_tweens) tween.start = now;
  active_tween.from = active_tween.to = 1.0f;
}

std::shared_ptr<OverlayState> new_overlay_state(bool monitor_profile, std::uint32_t cascade, bool animations_enabled,
                                                std::shared_ptr<ConnectionStageState> stage_record,
                                                Clock::MonotonicTime now) {
  return std::make_shared<OverlayState>(monitor_profile, cascade, animations_enabled, std::move(stage_record), now);
}

// A roster without other watchers still counts when the viewer may share a profile.
bool roster_has_content(const OverlayState& state) {
  return state.roster && (!state.roster->others.empty() || state.roster->can_share_profile);
}

bool panel_open_target(const OverlayState& state) {
  return roster_has_content(state) && (state.roster_pinned || state.roster_hovered);
}

std::optional<ConnectionStage> overlay_stage(const OverlayState& state) {
  if (!state.stage_record) return std::nullopt;
  // Callers already hold state.mutex here, so code that holds the record's mutex must not go on to
  // take the state's, or the two threads could deadlock.
  std::lock_guard lock(state.stage_record->mutex);
  if (!state.stage_record->started || state.stage_record->stage == ConnectionStage::Connected) {
    return std::nullopt;
  }
  return state.stage_record->stage;
}

nanoseconds overlay_hold_time(const OverlayState& state) { return panel_open(state) ? kPanelHold : kHold; }

float controls_visibility(const OverlayState& state, Clock::MonotonicTime now) {
  if (state.controls_held_open || state.volume_dragging) return 1.0f;
  const nanoseconds hold = overlay_hold_time(state);
  const nanoseconds idle = elapsed(state.last_activity, now);
  if (!state.animations_enabled) return idle < hold ? 1.0f : 0.0f;
  // Fade-in and fade-out are multiplied, so they may overlap without a jump. With the fade-in
  // finished and 3.8 s idle on a 3.5 s hold, q is 0.3 / 0.6 = 0.5 and the result is 0.5 cubed,
  // 0.125.
  const float p = std::min(ratio(elapsed(state.fade_in_started_at, now), kFadeIn), 1.0f);
  const float level = state.fade_in_from + (1.0f - state.fade_in_from) * ease_out(p);
  const nanoseconds past_hold = std::max(idle - hold, nanoseconds{0});
  const float q = std::min(ratio(past_hold, kFadeOut), 1.0f);
  return level * std::pow(1.0f - q, 3.0f);
}

void advance_overlay_clock(OverlayState& state, Clock::MonotonicTime now) {
  const nanoseconds hold = overlay_hold_time(state);
  const nanoseconds idle = elapsed(state.last_activity, now);
  // Still within the hold: only the idle time restarts. Touching the fade-in fields here would
  // replay the fade at every pointer move.
  if (idle < hold) {
    state.last_activity = now;
    return;
  }
  // Read the level before the fields below change, since it is computed from them. Activity during
  // a fade-out then resumes from the level on screen, such as 0.125, instead of from zero.
  const float level = controls_visibility(state, now);
  const nanoseconds hidden_after = state.animations_enabled ? hold + kFadeOut : hold;
  if (idle >= hidden_after) {
    // Fully hidden: the panel must not come back open with the controls.
    state.roster_pinned = false;
    state.roster_hovered = false;
  }
  state.fade_in_started_at = now;
  state.fade_in_from = level == 0.0f ? kWakeLevel : level;
  state.last_activity = now;
}

std::optional<RosterAvatar> decode_roster_avatar(const std::string& base64) {
  if (base64.size() != kAvatarTextLength) return std::nullopt;
  auto bytes = decode_base64_strict(base64);
  if (!bytes || bytes->size() != std::tuple_size_v<RosterAvatar>) return std::nullopt;
  RosterAvatar avatar{};
  for (std::size_t y = 0; y < kRosterAvatarSide; ++y) {
    for (std::size_t x = 0; x < kRosterAvatarSide; ++x) {
      const std::size_t at = (y * kRosterAvatarSide + x) * 4;
      const double d = std::hypot(static_cast<double>(x) + 0.5 - 12.0, static_cast<double>(y) + 0.5 - 12.0);
      // Softens the disc's edge over one pixel: full coverage up to 11.5 from the centre, none
      // from 12.5. Pixel (0, 12) lies about 11.51 away, so its coverage is about 0.99 and an alpha
      // of 255 becomes 252.
      const double coverage = std::clamp(12.5 - d, 0.0, 1.0);
      const auto alpha = static_cast<std::uint32_t>(std::lround((*bytes)[at + 3] * coverage));
      for (std::size_t c = 0; c < 3; ++c) {
        // Premultiplies by the masked alpha, with 127 added to round to nearest: colour 200 at
        // alpha 252 gives (50400 + 127) / 255 = 198.
        avatar[at + c] = static_cast<std::uint8_t>(((*bytes)[at + c] * alpha + 127) / 255);
      }
      avatar[at + 3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return avatar;
}

void set_overlay_roster(OverlayState& state, std::optional<signal::message::WatchRoster> roster) {
  // Cut before comparing, because the stored roster was cut too. Otherwise an unchanged list of 20
  // would differ from its stored 15 each time and force a new composition.
  if (roster && roster->others.size() > kMaxRosterProfiles) roster->others.resize(kMaxRosterProfiles);
  if (same_roster(state.roster, roster)) return;
  std::vector<std::optional<RosterAvatar>> avatars;
  if (roster) {
    avatars.reserve(roster->others.size());
    for (const auto& other : roster->others) {
      // A missing or undecodable picture still takes a slot, so roster_avatars[i] belongs to
      // others[i].
      avatars.push_back(other && other->avatar ? decode_roster_avatar(*other->avatar) : std::nullopt);
    }
  }
  state.roster = std::move(roster);
  state.roster_avatars = std::move(avatars);
  if (!roster_has_content(state)) forget_empty_roster(state);
  state.composition_stale = true;
  state.cached_composition.reset();
}

}  // namespace tandor::engine::overlay
