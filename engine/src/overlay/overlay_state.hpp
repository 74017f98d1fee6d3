#pragma once
// Everything the viewer window's controls depend on while a stream plays, behind one lock.
// Many threads write single fields; each takes `mutex` for its update. When the stage record's
// lock is needed too, this one is taken first.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "engine/src/overlay/state/overlay_tween.hpp"
#include "engine/src/stages/connection_stage.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::engine::overlay {

// What the composition and the hand-over keep between frames; defined where they are drawn.
struct CachedComposition;
struct ShadeCache;
struct SurfaceCache;

// The edge shade's strength.
enum class ShadePreset : std::uint8_t { Soft = 0, Deep = 1, Off = 2 };

// The overlay's clickable areas; the numbers are what the hit test and the composition share.
enum class ControlKind : std::uint8_t {
  Speaker = 0,
  VolumeZone = 1,
  VolumeSlider = 2,
  Pin = 3,
  FullScreen = 4,
  Close = 5,
  StatusPill = 6,
  RosterChip = 7,
  ProfileToggle = 8,
  WatcherPanel = 9,
};

// In frame pixels.
struct ControlRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  ControlKind kind = ControlKind::Speaker;

  bool contains(float px, float py) const { return px >= x && py >= y && px <= x + width && py <= y + height; }
};

// A watcher picture: 24 x 24 premultiplied RGBA, already masked to a disc.
inline constexpr std::size_t kRosterAvatarSide = 24;
using RosterAvatar = std::array<std::uint8_t, kRosterAvatarSide * kRosterAvatarSide * 4>;

inline constexpr std::size_t kMaxRosterProfiles = 15;

struct OverlayState {
  OverlayState(bool monitor_profile, std::uint32_t cascade, bool animations_enabled,
               std::shared_ptr<ConnectionStageState> stage_record, Clock::MonotonicTime now);

  std::mutex mutex;

  // Geometry.
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  bool display_size_valid = false;
  std::uint32_t display_width = 0;
  std::uint32_t display_height = 0;
  std::optional<double> frame_rate;
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  float overlay_scale = 1.0f;

  bool animations_enabled = true;
  bool window_active = true;
  bool monitor_profile = false;
  std::uint32_t cascade = 0;

  // Sound and window controls.
  bool muted = false;
  double volume = 0.3;
  bool volume_dragging = false;
  bool full_screen = false;
  bool pinned = false;
  std::optional<ControlKind> hovered_control;
  std::vector<ControlRect> controls;

  // Watchers.
  std::optional<signal::message::WatchRoster> roster;
  std::vector<std::optional<RosterAvatar>> roster_avatars;
  bool roster_pinned = false;
  bool roster_hovered = false;
  std::optional<Clock::MonotonicTime> roster_hover_left_at;
  // A pending request to share (true) or hide (false) the viewer's own profile.
  std::optional<bool> profile_share_request;

  std::optional<std::string> host_name;
  std::optional<std::uint32_t> incoming_kbps;
  std::optional<std::uint64_t> viewer_count;
  std::optional<std::uint64_t> viewer_count_previous;
  std::optional<std::uint64_t> viewer_count_shown;
  Clock::MonotonicTime viewer_count_changed_at;
  ShadePreset vignette = ShadePreset::Soft;
  bool controls_held_open = false;
  float surface_progress = 0;
  // Raised by the video sink once it has shown a frame; read without the lock.
  std::shared_ptr<std::atomic<bool>> presented = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ConnectionStageState> stage_record;

  // The controls' fade clock.
  Clock::MonotonicTime last_activity;
  Clock::MonotonicTime fade_in_started_at;
  float fade_in_from = 0;

  Clock::MonotonicTime pulse_epoch;

  // The controls' small animations, eased by the composition.
  std::array<OverlayTween, 10> hover_tweens{};
  OverlayTween roster_tween;
  OverlayTween pill_hover_tween;
  OverlayTween volume_tween;
  OverlayTween mute_tween;
  OverlayTween pin_tween;
  OverlayTween full_screen_tween;
  OverlayTween active_tween;

  // Set whenever the picture must be composed afresh; the composition clears it.
  bool composition_stale = true;
  std::shared_ptr<CachedComposition> cached_composition;
  std::shared_ptr<ShadeCache> shade_cache;

  // The connection surface's fade into the video.
  std::optional<Clock::MonotonicTime> fade_started_at;
  std::optional<Clock::MonotonicTime> fade_stepped_at;
  float fade_progress = 0;
  bool surface_retired = false;
  std::shared_ptr<SurfaceCache> surface_cache;
};

// The record with its start values, in the shared cell every holder keeps.
std::shared_ptr<OverlayState> new_overlay_state(bool monitor_profile, std::uint32_t cascade, bool animations_enabled,
                                                std::shared_ptr<ConnectionStageState> stage_record,
                                                Clock::MonotonicTime now);

// Callers of the functions below hold `state.mutex`.

// 6 s while the watcher panel is open, else 3.5 s.
std::chrono::nanoseconds overlay_hold_time(const OverlayState& state);
// Whether the watcher panel has anything to show.
bool roster_has_content(const OverlayState& state);
// How visible the controls are at `now`, 0 to 1.
float controls_visibility(const OverlayState& state, Clock::MonotonicTime now);
// Notes user activity: the controls fade in (from where they are) and stay for the hold time.
void advance_overlay_clock(OverlayState& state, Clock::MonotonicTime now);
// Replaces the roster; an unchanged one changes nothing. At most 15 profiles are kept.
void set_overlay_roster(OverlayState& state, std::optional<signal::message::WatchRoster> roster);
// Whether the watcher panel should be open: a roster with content, pinned or hovered.
bool panel_open_target(const OverlayState& state);
// The stage shown over the video: none before tracking starts and once connected.
std::optional<ConnectionStage> overlay_stage(const OverlayState& state);
// A key of everything that changes the picture, quantised so settled animations do not count.
std::uint64_t overlay_frame_key(const OverlayState& state, std::optional<ConnectionStage> stage,
                                float visibility, Clock::MonotonicTime now);
// The disc-masked picture of one avatar text, or nothing when it is not a 24 x 24 RGBA picture.
std::optional<RosterAvatar> decode_roster_avatar(const std::string& base64);

}  // namespace tandor::engine::overlay
