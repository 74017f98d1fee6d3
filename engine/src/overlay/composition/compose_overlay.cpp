#include "engine/src/overlay/composition/compose_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/src/overlay/composition/composition_layout.hpp"
#include "engine/src/overlay/composition/control_animations.hpp"
#include "engine/src/overlay/composition/control_groups.hpp"
#include "engine/src/overlay/composition/edge_shade.hpp"
#include "engine/src/overlay/composition/overlay_buttons.hpp"
#include "engine/src/overlay/composition/status_pill.hpp"
#include "engine/src/overlay/composition/watcher_panel.hpp"

namespace tandor::engine::overlay {
namespace {

// The live ring pulses once every 1.6 s. The pill is drawn again at most 40 times a cycle, so
// between two steps the cached composition serves as it is.
constexpr double kPulseSeconds = 1.6;
constexpr std::uint32_t kPulseSteps = 40;

// The watcher chip needs room for its compact, round form between the side margins, and below
// its top as much room again as above it, which keeps it clear of the bottom row.
constexpr float kChipRoomAcross = 2 * kEdgeMargin;
constexpr float kChipRoomDown = 2 * kChipTop;

struct Pulse {
  float phase = 0;  // 0 to 1 through the cycle
  std::uint32_t step = 0;
};

// What one call composes from, settled before anything is drawn.
struct FrameInputs {
  std::optional<ConnectionStage> stage;
  CompositionLayout layout;
  Pulse pulse;
  std::uint64_t key = 0;
};

// The layers of a full composition; each is optional, as a layer whose pixmap cannot be made
// is left out.
struct Assembly {
  std::vector<RectanglePtr> shade;
  std::optional<Layer> pill;
  std::optional<Layer> close;
  std::optional<Layer> chip;
  std::optional<Layer> panel;
  std::vector<ControlRect> panel_hits;  // toggle, then panel
  SoundControls sound;
  WindowButtons window;
};

// The rectangles of a composition bottom to top, and where the pill is among them.
struct Stack {
  std::vector<RectanglePtr> rectangles;
  std::optional<std::size_t> pill_index;
};

CompositionPtr single_transparent_pixel(OverlayState& s) {
  s.controls.clear();
  s.shade_cache.reset();
  return make_fallback_composition();
}

void drop_stale_composition(OverlayState& s) {
  if (!s.composition_stale) return;
  s.cached_composition.reset();
  s.composition_stale = false;
}

Pulse pulse_at(const OverlayState& s, Clock::MonotonicTime now) {
  if (!s.animations_enabled) return {};
  const double cycles = std::chrono::duration<double>(elapsed_since(s.pulse_epoch, now)).count() / kPulseSeconds;
  const auto phase = static_cast<float>(cycles - std::floor(cycles));
  const auto step = static_cast<std::uint32_t>(std::trunc(static_cast<float>(kPulseSteps) * phase));
  return {phase, std::min(step, kPulseSteps - 1)};
}

FrameInputs frame_inputs(const OverlayState& s, FrameSize frame, Clock::MonotonicTime now) {
  FrameInputs in;
  in.stage = overlay_stage(s);
  const float X = controls_visibility(s, now);
  in.pulse = pulse_at(s, now);
  in.key = overlay_frame_key(s, in.stage, X, now);
  const LayoutUnits units = composition_units(frame.width, frame.height, s.window_width, s.window_height, s.overlay_scale);
  in.layout = {now, static_cast<float>(frame.width), static_cast<float>(frame.height), units.unit, units.render, X};
  return in;
}

RectanglePtr to_rectangle(Layer& layer) {
  return pixmap_to_overlay_rectangle(std::move(layer.pixmap), layer.x, layer.y, layer.width, layer.height);
}

std::optional<Layer> draw_pill(const OverlayState& s, const FrameInputs& in) {
  return draw_status_pill(s, in.stage, in.layout, s.animations_enabled, in.pulse.phase);
}

// Makes the composition of the rectangles, keeps it for the next call and hands out a reference.
CompositionPtr keep_composition(OverlayState& s, Stack stack, const FrameInputs& in) {
  auto next = std::make_shared<CachedComposition>();
  next->rectangles = std::move(stack.rectangles);
  std::vector<GstVideoOverlayRectangle*> raw;
  for (const RectanglePtr& r : next->rectangles) raw.push_back(r.get());
  next->composition = composition_of(raw);
  next->key = in.key;
  next->pulse_step = in.pulse.step;
  next->pill_index = stack.pill_index;
  s.cached_composition = next;
  return share_mini(next->composition.get());
}

// The cached composition again while only the pulse may have moved: as it is within one step,
// with the pill drawn again across steps. Nothing when the picture must be composed in full.
std::optional<CompositionPtr> reuse_cached(OverlayState& s, const FrameInputs& in, ComposeOutcome& outcome) {
  const CachedComposition* cached = s.cached_composition.get();
  if (!cached || cached->key != in.key) return std::nullopt;
  if (cached->pulse_step == in.pulse.step) {
    outcome = ComposeOutcome::Reused;
    return share_mini(cached->composition.get());
  }
  if (!cached->pill_index) return std::nullopt;
  std::optional<Layer> pill = draw_pill(s, in);
  if (!pill) return std::nullopt;
  RectanglePtr pill_rectangle = to_rectangle(*pill);
  if (!pill_rectangle) return std::nullopt;
  Stack stack{{}, cached->pill_index};
  for (std::size_t i = 0; i < cached->rectangles.size(); ++i) {
    stack.rectangles.push_back(share_mini(i == *cached->pill_index ? pill_rectangle.get() : cached->rectangles[i].get()));
  }
  outcome = ComposeOutcome::PillOnly;
  return keep_composition(s, std::move(stack), in);
}

bool watcher_chip_fits(const CompositionLayout& l) {
  return l.frame_width / l.unit - kChipRoomAcross >= kChipHeight &&
         l.frame_height / l.unit - kChipRoomDown >= kChipHeight;
}

// Hidden controls draw nothing but the pill, and the edge shade goes with them.
Assembly draw_layers(OverlayState& s, const FrameInputs& in) {
  Assembly parts;
  parts.pill = draw_pill(s, in);
  const CompositionLayout& l = in.layout;
  if (l.visibility == 0) {
    s.shade_cache.reset();
    return parts;
  }
  parts.shade = edge_shade_rectangles(s, l.frame_width, l.frame_height, l.unit, l.visibility);
  parts.close = draw_close_button(s, l);
  if (!in.stage && roster_has_content(s) && watcher_chip_fits(l)) {
    WatcherLayers watchers = draw_watcher_chip_and_panel(s, l);
    parts.chip = std::move(watchers.chip);
    parts.panel = std::move(watchers.panel);
    parts.panel_hits = std::move(watchers.panel_hits);
  }
  parts.sound = draw_sound_controls(s, l);
  parts.window = draw_window_buttons(s, l);
  return parts;
}

// The hit list in the order the window tests it: pill, close, chip, panel, sound, window buttons.
// While the controls are hidden the buttons keep their last places, so the window still finds
// them where they were.
std::vector<ControlRect> hit_list(const OverlayState& s, const Assembly& parts, float visibility) {
  std::vector<ControlRect> controls;
  if (parts.pill) controls.push_back(*parts.pill->hit);
  if (visibility == 0) {
    std::copy_if(s.controls.begin(), s.controls.end(), std::back_inserter(controls),
                 [](const ControlRect& r) { return is_button(r.kind); });
    return controls;
  }
  if (parts.close) controls.push_back(*parts.close->hit);
  if (parts.chip && parts.chip->hit) controls.push_back(*parts.chip->hit);
  controls.insert(controls.end(), parts.panel_hits.begin(), parts.panel_hits.end());
  controls.insert(controls.end(), parts.sound.hits.begin(), parts.sound.hits.end());
  if (parts.window.clickable) {
    if (parts.window.pin) controls.push_back(*parts.window.pin->hit);
    if (parts.window.full_screen) controls.push_back(*parts.window.full_screen->hit);
  }
  return controls;
}

// The layers bottom to top, the panel held back to lie over everything; nothing when a drawn
// layer cannot be made into a rectangle.
std::optional<Stack> stack_of(Assembly& parts) {
  Stack stack{std::move(parts.shade), std::nullopt};
  for (std::optional<Layer>* layer : {&parts.pill, &parts.close, &parts.chip, &parts.sound.volume, &parts.window.pin,
                                       &parts.window.full_screen, &parts.panel}) {
    if (!*layer) continue;
    RectanglePtr rect = to_rectangle(**layer);
    if (!rect) return std::nullopt;
    if (layer == &parts.pill) stack.pill_index = stack.rectangles.size();
    stack.rectangles.push_back(std::move(rect));
  }
  return stack;
}

CompositionPtr compose_in_full(OverlayState& s, const FrameInputs& in, ComposeOutcome& outcome) {
  Assembly parts = draw_layers(s, in);
  std::vector<ControlRect> controls = hit_list(s, parts, in.layout.visibility);
  std::optional<Stack> stack = stack_of(parts);
  if (!stack) {
    outcome = ComposeOutcome::Empty;
    return nullptr;
  }
  s.controls = std::move(controls);
  if (stack->rectangles.empty()) {
    outcome = ComposeOutcome::Empty;
    return nullptr;
  }
  outcome = ComposeOutcome::Full;
  return keep_composition(s, std::move(*stack), in);
}

CompositionPtr compose(OverlayState& s, Clock::MonotonicTime now, ComposeOutcome& outcome) {
  const FrameSize frame = composed_frame_size(s);
  if (frame.width == 0 || frame.height == 0) {
    outcome = ComposeOutcome::Empty;
    return single_transparent_pixel(s);
  }
  drop_stale_composition(s);
  move_control_animations(s, now);
  const FrameInputs in = frame_inputs(s, frame, now);
  if (std::optional<CompositionPtr> reused = reuse_cached(s, in, outcome)) return std::move(*reused);
  return compose_in_full(s, in, outcome);
}

}  // namespace

CompositionPtr compose_overlay(OverlayState& s, Clock::MonotonicTime now, ComposeOutcome* outcome) {
  ComposeOutcome seen{};
  CompositionPtr composition = compose(s, now, seen);
  if (outcome) *outcome = seen;
  return composition;
}

}  // namespace tandor::engine::overlay
