/*
 * Draws the status pill into a layer of its own and builds the texts it shows. The content is
 * measured first, because the body's width, and so the pixmap's size, depends on the viewer count,
 * the detail line and how far the hover has opened the pill; body, ring and texts are then painted
 * in that order. Measures are kept in layout units: multiplied by the render scale they give
 * pixmap pixels, multiplied by the layout's unit they give the layer's place in the frame.
 * Measuring and drawing share the same offsets, so a change to one must be made in the other.
 */
#include "engine/src/overlay/composition/status_pill.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/src/overlay/composition/control_animations.hpp"
#include "engine/src/overlay/icons/overlay_icons.hpp"
#include "engine/src/overlay/raster/drawing.hpp"
#include "engine/src/overlay/surface/stage_texts.hpp"
#include "engine/src/overlay/text/overlay_text.hpp"

namespace tandor::engine::overlay {
namespace {

constexpr float kMargin = 5;
constexpr std::string_view kSeparator = "  \xC2\xB7  ";
constexpr Rgb8 kAccent{255, 96, 32};
// The body: 28 units high with round ends, its top 24 units down. The layer holds it with a
// 5-unit margin for its soft shadow.
constexpr float kBodyHeight = 28;
constexpr float kBodyRadius = kBodyHeight / 2;
constexpr float kPillTop = 24;
constexpr float kShadowRoom = 2 * kMargin;
constexpr float kLayerHeight = kBodyHeight + kShadowRoom;
// The pill stops this far short of the close button.
constexpr float kCloseGap = 8;
constexpr float kNarrowest = 28;
// The live ring's diameter, in units.
constexpr float kRingSide = 17;

Rgba accent_of(float alpha) { return from_bytes(kAccent.red, kAccent.green, kAccent.blue, std::clamp(alpha, 0.0f, 1.0f)); }

float seconds(std::chrono::nanoseconds d) { return static_cast<float>(std::chrono::duration<double>(d).count()); }

std::uint32_t whole_frame_rate(double rate) {
  return static_cast<std::uint32_t>(std::clamp(std::round(rate), 0.0, 4294967295.0));
}

// Without the regular font the pill is only body and ring: measure_pill then reserves no room for
// texts and draw_texts skips them.
bool has_text() { return overlay_font(OverlayFontKind::Regular) != nullptr; }

// How far the viewer count has slid to its new number, eased, 0 to 1.
float count_slide(const OverlayState& state, Clock::MonotonicTime now) {
  const float p = std::min(seconds(elapsed_since(state.viewer_count_changed_at, now)) / seconds(kCountSlide), 1.0f);
  return ease_out_quint(p);
}

// The pill never fades below a floor, a little higher in the active window.
float pill_strength(const OverlayState& state, const CompositionLayout& layout) {
  // The floor is 0.36 in an inactive window and 0.45 in an active one; visibility covers the rest,
  // so 0.5 in an active window gives 0.45 + 0.55 * 0.5 = 0.725.
  const float active = state.active_tween.value_at(layout.now);
  const float floor = 0.36f + 0.09f * active;
  return floor + (1 - floor) * layout.visibility;
}

// What the pill shows and where, in units from the body's left end.
struct PillContent {
  bool count_shown = false;
  float count_start = 0;  // the divider before the viewer count
  float line_start = 0;   // the detail line
  std::string line;
  float width = 0;        // the body's
};

// Measured at the rendered size and divided back into units, so the width matches the glyphs that
// are really drawn.
float count_width(std::uint64_t n, float R) {
  return measure_text(fmt::format("{}", n), 11 * R, OverlayFontKind::Mono, 0) / R;
}

PillContent measure_pill(const OverlayState& state, std::optional<ConnectionStage> stage,
                         const CompositionLayout& layout, float hover, float slide) {
  const float R = layout.render;
  const bool face = has_text();
  PillContent c;
  const float live = face ? measure_text("LIVE", 10.5f * R, OverlayFontKind::Mono, 1.2f * R) / R : 0.0f;
  // The word starts 33 units in, right of the ring; draw_texts uses the same offset.
  c.count_start = 33 + live;
  c.line_start = c.count_start;
  c.count_shown = face && state.viewer_count_shown.has_value();
  if (c.count_shown) {
    const float c1 = count_width(*state.viewer_count_shown, R);
    const float c0 = state.viewer_count_previous ? count_width(*state.viewer_count_previous, R) : 0.0f;
    // The digits start 40 units after count_start. A wider old number gives its room back
    // gradually: with widths 30 before and 20 now, a slide of 0.25 reserves 22.5 and one of 0.5
    // reserves 20.
    c.line_start += 40 + std::max(c1, (1 - slide) * c0);
  }
  float line_width = 0;
  // The line is kept while the hover tween is still above 0, so the text stays in place as the
  // pill closes after the pointer has left.
  if (face && (state.hovered_control == ControlKind::StatusPill || hover > 0)) {
    c.line = pill_detail_line(state, stage);
    line_width = measure_text(c.line, 12 * R, OverlayFontKind::Regular, 0) / R + 6;
  }
  // What is left of the frame between both edge margins after the close button and its gap. The
  // lower bound equals the body's height, so on a tiny frame the pill shrinks to a circle and no
  // further.
  const float room =
      std::max(layout.frame_width / layout.unit - 2 * kEdgeMargin - kButtonSide - kCloseGap, kNarrowest);
  // The hover opens only the detail line's share: a line of 100 units, half open, after a
  // line_start of 60 gives 50 + 11 + 60 = 121.
  c.width = std::min(line_width * hover + 11 + c.line_start, room);
  return c;
}

// Four soft shadow rings, the dark body and its faint rim.
void draw_body(Pixmap& pixmap, float W, float U, float R) {
  const float M = kMargin;
  for (int i = 1; i <= 4; ++i) {
    // The rings overlap, so the shadow is darkest next to the body and thins outwards. They sit
    // one unit low: the fourth spans 2 to 38 units, just reaching the layer's bottom, so a larger
    // ring or shift would be cut off.
    const auto fi = static_cast<float>(i);
    fill_rounded_rect(pixmap, (M - fi) * R, (M + 1 - fi) * R, (W + 2 * fi) * R, (kBodyHeight + 2 * fi) * R,
                      (kBodyRadius + fi) * R, {0, 0, 0, std::clamp(0.05f * (0.6f * U + 0.4f), 0.0f, 1.0f)});
  }
  fill_rounded_rect(pixmap, M * R, M * R, W * R, kBodyHeight * R, kBodyRadius * R, panel(0.74f * (0.6f * U + 0.4f)));
  // Half a pixel of inset keeps the one-pixel stroke inside the body's edge.
  if (auto border = rounded_rect_path(M * R + 0.5f, M * R + 0.5f, W * R - 1, kBodyHeight * R - 1, kBodyRadius * R)) {
    stroke_path_solid(pixmap, *border, ink(0.1f * U), 1);
  }
}

// The glow behind the ring, the ripple the pulse sends out and the ring itself.
void draw_live_ring(Pixmap& pixmap, bool pulse_runs, float phase, float U, float R) {
  // One cosine wave per cycle: 0 at phase 0, 1 at phase 0.5. Without the pulse the ring holds a
  // steady 0.6.
  const float P = pulse_runs ? 0.5f - 0.5f * std::cos(2 * std::numbers::pi_v<float> * phase) : 0.6f;
  const float cx = (kMargin + 17.5f) * R;
  const float cy = (kMargin + kBodyRadius) * R;
  const float D = 0.91f * kRingSide;
  OverlayCanvas canvas{pixmap, 0, 0};
  const float glow_r = 1.9f * D / 2 * R;
  if (auto disc = circle_path(cx, cy, glow_r)) {
    const float glow = (0.22f * P + 0.1f) * U;
    const GradientStop stops[] = {{0, accent_of(glow)}, {0.35f, accent_of(glow)}, {1, accent_of(0)}};
    fill_radial_gradient(canvas, *disc, cx, cy, glow_r, stops);
  }
  if (pulse_runs) {
    // The ripple runs half a cycle behind, so it leaves at phase 0.5, when the glow is brightest.
    // As k falls from 1 to 0 the circle grows fast and then slows, while its line thins and fades
    // out.
    const float q = phase + 0.5f - std::floor(phase + 0.5f);
    const float k = 1 - q;
    if (auto ring = circle_path(cx, cy, (D / 2 + 0.42f * kRingSide * (1 - k * k * k)) * R)) {
      stroke_path_solid(pixmap, *ring, accent_of(std::pow(k, 1.6f) * 0.55f * U),
                        std::max((1 - 0.5f * q) * 0.085f * kRingSide * R, 0.8f));
    }
  }
  // The radius is short by half the stroke, so the ring's outer edge lies on the diameter D unless
  // the 2.2-pixel minimum width takes over.
  const float ring_r = (D - 0.13f * kRingSide) / 2 * R;
  if (auto ring = circle_path(cx, cy, ring_r)) {
    draw_glow_ring(canvas, *ring, {cx, cy, ring_r}, std::max(0.13f * kRingSide * R, 2.2f),
                   std::max(0.04f * kRingSide * R, 0.9f), kLiveRingStyle, 0.8f * P + 0.7f, U);
  }
}

struct TextLook {
  float strength = 0;  // U
  float hover = 0;
  float slide = 0;
  float render = 1;
};

// The pixel row through the middle of the body, and the column texts are cut at, short of its
// right end.
float text_centre(float R) { return (kMargin + kBodyRadius) * R; }
float text_limit(const PillContent& c, float R) { return (kMargin + c.width - 5.5f) * R; }

// The divider, the eye and the count; a changed count slides in as the old one slides out.
void draw_viewer_count(Pixmap& pixmap, const OverlayState& state, const PillContent& c, const TextLook& look) {
  const float R = look.render;
  const float U = look.strength;
  const float s = look.slide;
  const float M = kMargin;
  const float centre = text_centre(R);
  const float right_limit = text_limit(c, R);
  fill_rounded_rect(pixmap, (M + c.count_start + 10) * R, centre - 6 * R, R, 12 * R, 0.5f * R, ink(0.2f * U));
  rasterize_icon(pixmap, (M + c.count_start + 20) * R, centre - 7.5f * R, 15 * R, OverlayIcon::Eye, ink(0.85f * U));
  auto count = [&](std::uint64_t n, float alpha, float offset) {
    // The baseline lies 0.355 of the text size below the centre, about 3.9 units here, which
    // centres digits that are 0.71 of the size high.
    draw_text(pixmap, (M + c.count_start + 40) * R, centre + 11 * R * 0.71f * 0.5f + offset * R, fmt::format("{}", n),
              11 * R, OverlayFontKind::Mono, ink(alpha), 0, right_limit);
  };
  // The old number leaves upwards while the new one rises from below: at a slide of 0.4 the old is
  // 2 units up at 0.6 of the strength, the new 3 units down at 0.4. The shown count is read
  // unchecked, so callers must test count_shown first.
  if (state.viewer_count_previous && state.viewer_count_previous != state.viewer_count_shown && s < 1) {
    count(*state.viewer_count_previous, (1 - s) * U, -5 * s);
    count(*state.viewer_count_shown, s * U, 5 * (1 - s));
  } else {
    count(*state.viewer_count_shown, U, 0);
  }
}

void draw_texts(Pixmap& pixmap, const OverlayState& state, const PillContent& c, const TextLook& look) {
  const float R = look.render;
  if (has_text()) {
    // The limit lies past the pixmap's width, so the word is not cut at text_limit as the other
    // texts are.
    draw_text(pixmap, (kMargin + 33) * R, text_centre(R) + 0.355f * 10.5f * R, "LIVE", 10.5f * R, OverlayFontKind::Mono,
              ink(look.strength), 1.2f * R, static_cast<float>(pixmap.width()) + 1);
  }
  if (c.count_shown) draw_viewer_count(pixmap, state, c, look);
  if (!c.line.empty()) {
    // The limit follows the body's current width, so the opening pill uncovers the line as it
    // fades in.
    draw_text(pixmap, (kMargin + c.line_start + 6) * R, text_centre(R) + 0.355f * 12 * R, c.line, 12 * R,
              OverlayFontKind::Regular, ink(0.82f * look.strength * look.hover), 0, text_limit(c, R));
  }
}

}  // namespace

std::string resolution_label(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return "connecting";
  // The height alone picks the short names, so 960x720 is "720p" too, while 1920x1200 keeps both
  // numbers.
  switch (height) {
    case 720: return "720p";
    case 1080: return "1080p";
    case 1440: return "1440p";
    case 2160: return "4K";
    default: return fmt::format("{}x{}", width, height);
  }
}

std::string pill_detail_line(const OverlayState& state, std::optional<ConnectionStage> stage) {
  // A connection stage replaces the stream's details altogether.
  if (stage) {
    const StageTexts texts = stage_texts(*stage);
    return std::string(texts.title) + std::string(kSeparator) + std::string(texts.detail);
  }
  std::string line = resolution_label(state.frame_width, state.frame_height);
  if (line != "connecting" && state.frame_rate && *state.frame_rate > 0) {
    const std::uint32_t rate = whole_frame_rate(*state.frame_rate);
    // A "{w}x{h}" label would run into the rate's digits; "p" labels read as 1080p60.
    line += line.back() == 'p' || line.back() == 'K' ? fmt::format("{}", rate) : fmt::format(" @ {}", rate);
  }
  if (state.incoming_kbps) {
    // Rounded to whole megabits: 12600 kbps reads "13 Mbps" and 400 reads "0 Mbps".
    line += std::string(kSeparator) + fmt::format("{:.0f} Mbps", std::nearbyint(*state.incoming_kbps / 1000.0));
  }
  if (state.host_name) line += std::string(kSeparator) + *state.host_name;
  return line;
}

std::optional<Layer> draw_status_pill(const OverlayState& state, std::optional<ConnectionStage> stage,
                                      const CompositionLayout& layout, bool pulse_runs, float phase) {
  const float R = layout.render;
  const float hover = state.pill_hover_tween.value_at(layout.now);
  const float slide = count_slide(state, layout.now);
  const PillContent content = measure_pill(state, stage, layout, hover, slide);
  std::optional<Pixmap> made = layer_pixmap(kShadowRoom + content.width, kLayerHeight, R);
  if (!made) return std::nullopt;
  Pixmap& pixmap = *made;
  const float U = pill_strength(state, layout);
  draw_body(pixmap, content.width, U, R);
  draw_live_ring(pixmap, pulse_runs, phase, U, R);
  draw_texts(pixmap, state, content, {U, hover, slide, R});
  // The layer starts a margin up and left of the body, at 19 units for a body top of 24, so the
  // shadow has room. The hit rectangle covers the body alone, so the shadow takes no clicks.
  const float u = layout.unit;
  const float W = content.width;
  Layer layer{std::move(pixmap), (kEdgeMargin - kMargin) * u, (kPillTop - kMargin) * u, (kShadowRoom + W) * u,
              kLayerHeight * u, ControlRect{kEdgeMargin * u, kPillTop * u, W * u, kBodyHeight * u, ControlKind::StatusPill}};
  return layer;
}

}  // namespace tandor::engine::overlay
