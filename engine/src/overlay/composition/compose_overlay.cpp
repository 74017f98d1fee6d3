#include "engine/src/overlay/composition/compose_overlay.hpp"

#include <algorithm>
#include <cmath>

#include "engine/src/overlay/composition/composition_layout.hpp"
#include "engine/src/overlay/composition/edge_shade.hpp"
#include "engine/src/overlay/composition/status_pill.hpp"
#include "engine/src/overlay/composition/watcher_panel.hpp"
#include "engine/src/overlay/icons/overlay_icons.hpp"
#include "engine/src/overlay/raster/drawing.hpp"

namespace tandor::engine::overlay {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

bool hovered(const OverlayState& s, std::initializer_list<ControlKind> kinds) {
  return s.hovered_control && std::find(kinds.begin(), kinds.end(), *s.hovered_control) != kinds.end();
}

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
    if (elapsed_since(*s.roster_hover_left_at, now) >= 350ms) {
      s.roster_hovered = false;
      s.roster_hover_left_at.reset();
    }
  }
}

void move_tweens(OverlayState& s, Clock::MonotonicTime now) {
  move_tween(s.roster_tween, panel_open_target(s), 300ms, 300ms, s, now);
  move_tween(s.pill_hover_tween, hovered(s, {ControlKind::StatusPill}), 180ms, 300ms, s, now);
  move_tween(s.volume_tween,
             hovered(s, {ControlKind::Speaker, ControlKind::VolumeZone, ControlKind::VolumeSlider}) || s.volume_dragging,
             180ms, 300ms, s, now);
  move_tween(s.mute_tween, s.muted, 180ms, 180ms, s, now);
  move_tween(s.pin_tween, s.pinned, 180ms, 180ms, s, now);
  move_tween(s.full_screen_tween, s.full_screen, 180ms, 180ms, s, now);
  move_tween(s.active_tween, s.window_active, 300ms, 600ms, s, now);
  for (std::size_t i = 0; i < s.hover_tweens.size(); ++i) {
    move_tween(s.hover_tweens[i], s.hovered_control && static_cast<std::size_t>(*s.hovered_control) == i, 180ms, 180ms,
               s, now);
  }
}

void follow_viewer_count(OverlayState& s, Clock::MonotonicTime now) {
  if (s.viewer_count == s.viewer_count_shown) return;
  const bool had = s.viewer_count_shown.has_value();
  s.viewer_count_previous = s.viewer_count_shown;
  s.viewer_count_shown = s.viewer_count;
  s.viewer_count_changed_at = s.animations_enabled && had ? now : now - 180ms;
}

CompositionPtr single_transparent_pixel(OverlayState& s) {
  s.controls.clear();
  s.shade_cache.reset();
  return make_fallback_composition();
}

struct Assembly {
  std::vector<RectanglePtr> shade;
  std::optional<Layer> pill;
  std::optional<Layer> close;
  std::optional<Layer> chip;
  std::optional<Layer> volume;
  std::optional<Layer> pin;
  std::optional<Layer> full_screen;
  std::optional<Layer> panel;
  std::vector<ControlRect> panel_hits;  // toggle, then panel
  std::vector<ControlRect> sound_hits;
  bool window_buttons_clickable = false;
};

std::optional<Layer> close_button(const OverlayState& s, const CompositionLayout& l) {
  const float h = s.hover_tweens[5].value_at(l.now);
  const float X = l.visibility;
  auto tile = make_icon_button_tile(l.unit, l.render, l.frame_width - 58 * l.unit, 18 * l.unit,
                                    static_cast<std::uint8_t>(ControlKind::Close), alert(0.24f * X * h),
                                    {OverlayIcon::Close, ink(0.94f * X * (1 - h))}, {OverlayIcon::Close, alert(X * h)});
  if (!tile) return std::nullopt;
  return Layer{std::move(tile->pixmap), tile->x, tile->y, tile->width, tile->height,
               ControlRect{tile->x, tile->y, tile->width, tile->height, ControlKind::Close}};
}

OverlayIcon speaker_icon(double level) {
  if (level <= 0) return OverlayIcon::SpeakerSilent;
  return level < 0.5 ? OverlayIcon::SpeakerLow : OverlayIcon::SpeakerHigh;
}

void sound_and_window_buttons(const OverlayState& s, const CompositionLayout& l, Assembly& out) {
  const float u = l.unit;
  const float e = l.render;
  const float W = l.frame_width;
  const float H = l.frame_height;
  const float X = l.visibility;
  const float g = W / u;
  const float track = std::clamp(g - 101, 0.0f, 110.0f);
  const bool slider = track >= 36;
  const float v = slider ? s.volume_tween.value_at(l.now) : 0.0f;
  const float h0 = s.hover_tweens[0].value_at(l.now);
  const double level = s.muted ? 0.0 : s.volume;
  const float pill_w = (12 + track + 13) * v + 40;
  if (auto pixmap = layer_pixmap(pill_w, 40, e)) {
    fill_rounded_rect(*pixmap, 0, 0, static_cast<float>(pixmap->width()), static_cast<float>(pixmap->height()),
                      0.36f * 40 * e, ink(0.08f * X * std::max(v, h0)));
    const float a = (h0 * 0.06f + 0.94f) * X;
    const float m = s.mute_tween.value_at(l.now);
    if (m < 1) rasterize_icon(*pixmap, 10.5f * e, 10.5f * e, 19 * e, speaker_icon(level), ink((1 - m) * a));
    if (m > 0) rasterize_icon(*pixmap, 10.5f * e, 10.5f * e, 19 * e, OverlayIcon::SpeakerMuted, ink(m * a));
    if (v > 0) {
      const float length = track * v;
      fill_rounded_rect(*pixmap, 52 * e, 17 * e, length * e, 6 * e, 3 * e, ink(std::min(1.0f, 0.4f * X * v)));
      if (level > 0) {
        fill_rounded_rect(*pixmap, 52 * e, 17 * e, length * static_cast<float>(level) * e, 6 * e, 3 * e,
                          accent(std::min(1.0f, X * v)));
      }
      fill_circle(*pixmap, (52 + length * static_cast<float>(level)) * e, 20 * e, 9 * (0.6f + 0.4f * v) * e,
                  ink(std::min(1.0f, X * v)));
    }
    out.volume = Layer{std::move(*pixmap), 18 * u, H - 58 * u, pill_w * u, 40 * u, std::nullopt};
  }
  out.sound_hits.push_back({18 * u, H - 58 * u, 40 * u, 40 * u, ControlKind::Speaker});
  if (slider && (hovered(s, {ControlKind::Speaker, ControlKind::VolumeZone, ControlKind::VolumeSlider}) ||
                 s.volume_dragging)) {
    out.sound_hits.push_back({70 * u, H - 58 * u, track * u, 40 * u, ControlKind::VolumeSlider});
    out.sound_hits.push_back({58 * u, H - 58 * u, (25 + track) * u, 40 * u, ControlKind::VolumeZone});
  } else {
    const float zone = std::clamp(g - 116, 0.0f, 36.0f);
    if (zone > 0) out.sound_hits.push_back({58 * u, H - 58 * u, zone * u, 40 * u, ControlKind::VolumeZone});
  }

  const float lvis = g < 299 ? 1 - s.volume_tween.value_at(l.now) : 1.0f;
  if (lvis == 0) return;
  out.window_buttons_clickable =
      g >= 299 || (!s.volume_dragging && (!s.hovered_control || static_cast<int>(*s.hovered_control) > 2));
  const float p = s.pin_tween.value_at(l.now);
  const float h3 = s.hover_tweens[3].value_at(l.now);
  const float a3 = (h3 * 0.06f + 0.94f) * lvis * X;
  const Rgba pin_bg{1.0f, 0.965f - 0.415f * p, 0.91f - 0.59f * p, std::min(1.0f, 0.1f * lvis * X * std::max(p, h3))};
  if (auto tile = make_icon_button_tile(u, e, W - 106 * u, H - 58 * u, static_cast<std::uint8_t>(ControlKind::Pin),
                                        pin_bg, {OverlayIcon::Pin, ink((1 - p) * a3)}, {OverlayIcon::Pin, accent(p * a3)})) {
    out.pin = Layer{std::move(tile->pixmap), tile->x, tile->y, tile->width, tile->height,
                    ControlRect{tile->x, tile->y, tile->width, tile->height, ControlKind::Pin}};
  }
  const float f = s.full_screen_tween.value_at(l.now);
  const float h4 = s.hover_tweens[4].value_at(l.now);
  const float a4 = (h4 * 0.06f + 0.94f) * lvis * X;
  if (auto tile = make_icon_button_tile(u, e, W - 58 * u, H - 58 * u, static_cast<std::uint8_t>(ControlKind::FullScreen),
                                        ink(0.1f * lvis * X * h4), {OverlayIcon::EnterFullScreen, ink((1 - f) * a4)},
                                        {OverlayIcon::LeaveFullScreen, ink(f * a4)})) {
    out.full_screen = Layer{std::move(tile->pixmap), tile->x, tile->y, tile->width, tile->height,
                            ControlRect{tile->x, tile->y, tile->width, tile->height, ControlKind::FullScreen}};
  }
}

RectanglePtr to_rectangle(std::optional<Layer>& layer) {
  return pixmap_to_overlay_rectangle(std::move(layer->pixmap), layer->x, layer->y, layer->width, layer->height);
}

}  // namespace

CompositionPtr compose_overlay(OverlayState& s, Clock::MonotonicTime now, ComposeOutcome* outcome) {
  auto report = [&](ComposeOutcome o) {
    if (outcome) *outcome = o;
  };
  const std::uint32_t fw = s.display_size_valid ? s.display_width : s.frame_width;
  const std::uint32_t fh = s.display_size_valid ? s.display_height : s.frame_height;
  if (fw == 0 || fh == 0) {
    report(ComposeOutcome::Empty);
    return single_transparent_pixel(s);
  }
  if (s.composition_stale) {
    s.cached_composition.reset();
    s.composition_stale = false;
  }
  panel_hover_bookkeeping(s, now);
  move_tweens(s, now);
  follow_viewer_count(s, now);

  const std::optional<viewer::ConnectionStage> stage = overlay_stage(s);
  const float X = controls_visibility(s, now);
  float phase = 0;
  std::uint32_t pulse_step = 0;
  if (s.animations_enabled) {
    const double cycles = std::chrono::duration<double>(elapsed_since(s.pulse_epoch, now)).count() / 1.6;
    phase = static_cast<float>(cycles - std::floor(cycles));
    pulse_step = std::min(static_cast<std::uint32_t>(std::trunc(40.0f * phase)), 39u);
  }
  const std::uint64_t key = overlay_frame_key(s, stage, X, now);
  const LayoutUnits units = composition_units(fw, fh, s.window_width, s.window_height, s.overlay_scale);
  const CompositionLayout layout{now, static_cast<float>(fw), static_cast<float>(fh), units.unit, units.render, X};

  if (CachedComposition* cached = s.cached_composition.get(); cached && cached->key == key) {
    if (cached->pulse_step == pulse_step) {
      report(ComposeOutcome::Reused);
      return share_mini(cached->composition.get());
    }
    if (cached->pill_index) {
      if (std::optional<Layer> pill = draw_status_pill(s, stage, layout, s.animations_enabled, phase)) {
        if (RectanglePtr rect = to_rectangle(pill)) {
          auto next = std::make_shared<CachedComposition>();
          for (std::size_t i = 0; i < cached->rectangles.size(); ++i) {
            next->rectangles.push_back(i == *cached->pill_index ? share_mini(rect.get())
                                                                : share_mini(cached->rectangles[i].get()));
          }
          std::vector<GstVideoOverlayRectangle*> raw;
          for (const RectanglePtr& r : next->rectangles) raw.push_back(r.get());
          next->composition = composition_of(raw);
          next->key = key;
          next->pulse_step = pulse_step;
          next->pill_index = cached->pill_index;
          s.cached_composition = next;
          report(ComposeOutcome::PillOnly);
          return share_mini(next->composition.get());
        }
      }
    }
  }

  Assembly parts;
  parts.pill = draw_status_pill(s, stage, layout, s.animations_enabled, phase);
  std::vector<ControlRect> controls;
  if (parts.pill) controls.push_back(*parts.pill->hit);
  if (X == 0) {
    for (const ControlRect& r : s.controls) {
      if (static_cast<int>(r.kind) <= 5) controls.push_back(r);
    }
  } else {
    parts.shade = edge_shade_rectangles(s, layout.frame_width, layout.frame_height, layout.unit, X);
    parts.close = close_button(s, layout);
    if (!stage && roster_has_content(s) && layout.frame_width / layout.unit - 36 >= 34 &&
        layout.frame_height / layout.unit - 132 >= 34) {
      WatcherLayers watchers = draw_watcher_chip_and_panel(s, layout);
      parts.chip = std::move(watchers.chip);
      parts.panel = std::move(watchers.panel);
      parts.panel_hits = std::move(watchers.panel_hits);
    }
    sound_and_window_buttons(s, layout, parts);
    if (parts.close) controls.push_back(*parts.close->hit);
    if (parts.chip && parts.chip->hit) controls.push_back(*parts.chip->hit);
    controls.insert(controls.end(), parts.panel_hits.begin(), parts.panel_hits.end());
    controls.insert(controls.end(), parts.sound_hits.begin(), parts.sound_hits.end());
    if (parts.window_buttons_clickable) {
      if (parts.pin) controls.push_back(*parts.pin->hit);
      if (parts.full_screen) controls.push_back(*parts.full_screen->hit);
    }
  }
  if (X == 0) s.shade_cache.reset();

  auto next = std::make_shared<CachedComposition>();
  next->rectangles = std::move(parts.shade);
  const std::size_t pill_index = next->rectangles.size();
  bool pill_drawn = false;
  for (std::optional<Layer>* layer : {&parts.pill, &parts.close, &parts.chip, &parts.volume, &parts.pin,
                                       &parts.full_screen, &parts.panel}) {
    if (!*layer) continue;
    RectanglePtr rect = to_rectangle(*layer);
    if (!rect) {
      report(ComposeOutcome::Empty);
      return nullptr;
    }
    if (layer == &parts.pill) pill_drawn = true;
    next->rectangles.push_back(std::move(rect));
  }
  s.controls = std::move(controls);
  if (next->rectangles.empty()) {
    report(ComposeOutcome::Empty);
    return nullptr;
  }
  std::vector<GstVideoOverlayRectangle*> raw;
  for (const RectanglePtr& r : next->rectangles) raw.push_back(r.get());
  next->composition = composition_of(raw);
  next->key = key;
  next->pulse_step = pulse_step;
  if (pill_drawn) next->pill_index = pill_index;
  s.cached_composition = next;
  report(ComposeOutcome::Full);
  return share_mini(next->composition.get());
}

}  // namespace tandor::engine::overlay
