#include "engine/src/overlay/composition/overlay_buttons.hpp"

#include <algorithm>

#include "engine/src/overlay/composition/control_groups.hpp"
#include "engine/src/overlay/icons/overlay_icons.hpp"
#include "engine/src/overlay/raster/drawing.hpp"

namespace tandor::engine::overlay {
namespace {

// The open volume pill, in units: the speaker's square, then a 12-unit gap, the track and 13
// units of end. Its track fills the frame between the margins, up to 110 units.
constexpr float kTrackLeft = 12;
constexpr float kTrackEnd = 13;
constexpr float kLongestTrack = 110;
// A track shorter than this is not worth opening.
constexpr float kShortestTrack = 36;
constexpr float kRoomBesideTrack = 2 * kEdgeMargin + kButtonSide + kTrackLeft + kTrackEnd;
// Where the closed pill's opening zone, right of the speaker, has to end: the full-screen
// button's left edge.
constexpr float kZoneRoom = 2 * kBottomRowTop;
constexpr float kWidestZone = 36;
// The pin button's left edge, from the frame's right.
constexpr float kPinLeft = kBottomRowTop + 48;
// From this width the longest open pill ends left of the pin button.
constexpr float kWideFrame = kEdgeMargin + kButtonSide + kTrackLeft + kLongestTrack + kTrackEnd + kPinLeft;
// Icons in a button are a shade dimmer than full until hovered.
constexpr float kIconRest = 0.94f;
constexpr float kIconHoverGain = 0.06f;

// The bottom row's width in units, the longest track that fits it and whether it opens at all.
struct SliderRoom {
  float width = 0;
  float track = 0;
  bool opens = false;
};

SliderRoom slider_room(const CompositionLayout& l) {
  const float g = l.frame_width / l.unit;
  const float track = std::clamp(g - kRoomBesideTrack, 0.0f, kLongestTrack);
  return {g, track, track >= kShortestTrack};
}

std::optional<Layer> button_layer(const CompositionLayout& l, float x, float y, ControlKind kind,
                                  std::optional<Rgba> background, IconLayer first, IconLayer second) {
  auto tile = make_icon_button_tile(l.unit, l.render, x, y, static_cast<std::uint8_t>(kind), background, first, second);
  if (!tile) return std::nullopt;
  return Layer{std::move(tile->pixmap), tile->x, tile->y, tile->width, tile->height,
               ControlRect{tile->x, tile->y, tile->width, tile->height, kind}};
}

float icon_emphasis(float hover) { return hover * kIconHoverGain + kIconRest; }

OverlayIcon speaker_icon(double level) {
  if (level <= 0) return OverlayIcon::SpeakerSilent;
  return level < 0.5 ? OverlayIcon::SpeakerLow : OverlayIcon::SpeakerHigh;
}

// The track, the part of it the volume fills and the knob, at opening v.
void draw_slider(Pixmap& pixmap, float track, float v, double level, float X, float e) {
  const float length = track * v;
  fill_rounded_rect(pixmap, 52 * e, 17 * e, length * e, 6 * e, 3 * e, ink(std::min(1.0f, 0.4f * X * v)));
  if (level > 0) {
    fill_rounded_rect(pixmap, 52 * e, 17 * e, length * static_cast<float>(level) * e, 6 * e, 3 * e,
                      accent(std::min(1.0f, X * v)));
  }
  fill_circle(pixmap, (52 + length * static_cast<float>(level)) * e, 20 * e, 9 * (0.6f + 0.4f * v) * e,
              ink(std::min(1.0f, X * v)));
}

std::optional<Layer> volume_pill(const OverlayState& s, const CompositionLayout& l, const SliderRoom& room) {
  const float e = l.render;
  const float X = l.visibility;
  const float v = room.opens ? s.volume_tween.value_at(l.now) : 0.0f;
  const float h0 = hover_amount(s, ControlKind::Speaker, l.now);
  const double level = s.muted ? 0.0 : s.volume;
  const float pill_w = (kTrackLeft + room.track + kTrackEnd) * v + kButtonSide;
  std::optional<Pixmap> pixmap = layer_pixmap(pill_w, kButtonSide, e);
  if (!pixmap) return std::nullopt;
  fill_rounded_rect(*pixmap, 0, 0, static_cast<float>(pixmap->width()), static_cast<float>(pixmap->height()),
                    0.36f * kButtonSide * e, ink(0.08f * X * std::max(v, h0)));
  const float a = icon_emphasis(h0) * X;
  const float m = s.mute_tween.value_at(l.now);
  if (m < 1) rasterize_icon(*pixmap, 10.5f * e, 10.5f * e, 19 * e, speaker_icon(level), ink((1 - m) * a));
  if (m > 0) rasterize_icon(*pixmap, 10.5f * e, 10.5f * e, 19 * e, OverlayIcon::SpeakerMuted, ink(m * a));
  if (v > 0) draw_slider(*pixmap, room.track, v, level, X, e);
  const float u = l.unit;
  return Layer{std::move(*pixmap), kEdgeMargin * u, l.frame_height - kBottomRowTop * u, pill_w * u, kButtonSide * u,
               std::nullopt};
}

std::vector<ControlRect> sound_hits(const OverlayState& s, const CompositionLayout& l, const SliderRoom& room) {
  const float u = l.unit;
  const float y = l.frame_height - kBottomRowTop * u;
  const float zone_left = kEdgeMargin + kButtonSide;
  std::vector<ControlRect> hits{{kEdgeMargin * u, y, kButtonSide * u, kButtonSide * u, ControlKind::Speaker}};
  if (room.opens && (sound_control_hovered(s) || s.volume_dragging)) {
    hits.push_back({(zone_left + kTrackLeft) * u, y, room.track * u, kButtonSide * u, ControlKind::VolumeSlider});
    hits.push_back({zone_left * u, y, (kTrackLeft + kTrackEnd + room.track) * u, kButtonSide * u,
                    ControlKind::VolumeZone});
  } else {
    const float zone = std::clamp(room.width - kZoneRoom, 0.0f, kWidestZone);
    if (zone > 0) hits.push_back({zone_left * u, y, zone * u, kButtonSide * u, ControlKind::VolumeZone});
  }
  return hits;
}

}  // namespace

std::optional<Layer> draw_close_button(const OverlayState& s, const CompositionLayout& l) {
  const float h = hover_amount(s, ControlKind::Close, l.now);
  const float X = l.visibility;
  // The cross is ink at rest and turns red when hovered.
  return button_layer(l, l.frame_width - kBottomRowTop * l.unit, kEdgeMargin * l.unit, ControlKind::Close,
                      alert(0.24f * X * h), {OverlayIcon::Close, ink(kIconRest * X * (1 - h))},
                      {OverlayIcon::Close, alert(X * h)});
}

SoundControls draw_sound_controls(const OverlayState& s, const CompositionLayout& l) {
  const SliderRoom room = slider_room(l);
  return {volume_pill(s, l, room), sound_hits(s, l, room)};
}

WindowButtons draw_window_buttons(const OverlayState& s, const CompositionLayout& l) {
  const SliderRoom room = slider_room(l);
  const bool narrow = room.width < kWideFrame;
  const float lvis = narrow ? 1 - s.volume_tween.value_at(l.now) : 1.0f;
  if (lvis == 0) return {};
  const float u = l.unit;
  const float y = l.frame_height - kBottomRowTop * u;
  const float X = l.visibility;
  WindowButtons out;
  out.clickable = room.width >= kWideFrame || (!s.volume_dragging && !sound_control_hovered(s));
  const float p = s.pin_tween.value_at(l.now);
  const float h3 = hover_amount(s, ControlKind::Pin, l.now);
  const float a3 = icon_emphasis(h3) * lvis * X;
  // Ink at rest, turning accent while pinned.
  const Rgba pin_bg{1.0f, 0.965f - 0.415f * p, 0.91f - 0.59f * p, std::min(1.0f, 0.1f * lvis * X * std::max(p, h3))};
  out.pin = button_layer(l, l.frame_width - kPinLeft * u, y, ControlKind::Pin, pin_bg, {OverlayIcon::Pin, ink((1 - p) * a3)},
                         {OverlayIcon::Pin, accent(p * a3)});
  const float f = s.full_screen_tween.value_at(l.now);
  const float h4 = hover_amount(s, ControlKind::FullScreen, l.now);
  const float a4 = icon_emphasis(h4) * lvis * X;
  out.full_screen = button_layer(l, l.frame_width - kBottomRowTop * u, y, ControlKind::FullScreen, ink(0.1f * lvis * X * h4),
                                 {OverlayIcon::EnterFullScreen, ink((1 - f) * a4)},
                                 {OverlayIcon::LeaveFullScreen, ink(f * a4)});
  return out;
}

}  // namespace tandor::engine::overlay
