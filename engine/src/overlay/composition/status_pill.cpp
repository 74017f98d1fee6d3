#include "engine/src/overlay/composition/status_pill.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/src/overlay/icons/overlay_icons.hpp"
#include "engine/src/overlay/raster/drawing.hpp"
#include "engine/src/overlay/surface/stage_texts.hpp"
#include "engine/src/overlay/text/overlay_text.hpp"

namespace tandor::engine::overlay {
namespace {

constexpr float kMargin = 5;
constexpr std::string_view kSeparator = "  \xC2\xB7  ";
constexpr Rgb8 kAccent{255, 96, 32};

Rgba warm(float alpha) { return {1.0f, 0.965f, 0.91f, std::clamp(alpha, 0.0f, 1.0f)}; }
Rgba body(float alpha) { return {0.047f, 0.043f, 0.039f, std::clamp(alpha, 0.0f, 1.0f)}; }
Rgba accent_of(float alpha) { return from_bytes(kAccent.red, kAccent.green, kAccent.blue, std::clamp(alpha, 0.0f, 1.0f)); }

float seconds(std::chrono::nanoseconds d) { return static_cast<float>(std::chrono::duration<double>(d).count()); }

std::uint32_t whole_frame_rate(double rate) {
  return static_cast<std::uint32_t>(std::clamp(std::round(rate), 0.0, 4294967295.0));
}

}  // namespace

std::string resolution_label(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return "connecting";
  switch (height) {
    case 720: return "720p";
    case 1080: return "1080p";
    case 1440: return "1440p";
    case 2160: return "4K";
    default: return fmt::format("{}x{}", width, height);
  }
}

std::string pill_detail_line(const OverlayState& state, std::optional<viewer::ConnectionStage> stage) {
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
    line += std::string(kSeparator) + fmt::format("{:.0f} Mbps", std::nearbyint(*state.incoming_kbps / 1000.0));
  }
  if (state.host_name) line += std::string(kSeparator) + *state.host_name;
  return line;
}

std::optional<Layer> draw_status_pill(const OverlayState& state, std::optional<viewer::ConnectionStage> stage,
                                      const CompositionLayout& layout, bool pulse_runs, float phase) {
  const float R = layout.render;
  const float v = layout.visibility;
  const float active = state.active_tween.value_at(layout.now);
  const float h = state.pill_hover_tween.value_at(layout.now);
  const float d = 0.36f + 0.09f * active;
  const float U = d + (1 - d) * v;
  const float slide_p = std::min(seconds(elapsed_since(state.viewer_count_changed_at, layout.now)) / 0.18f, 1.0f);
  const float s = ease_out_quint(slide_p);
  const float P = pulse_runs ? 0.5f - 0.5f * std::cos(2 * std::numbers::pi_v<float> * phase) : 0.6f;
  const bool face = overlay_font(OverlayFontKind::Regular) != nullptr;

  const float L = face ? measure_text("LIVE", 10.5f * R, OverlayFontKind::Mono, 1.2f * R) / R : 0.0f;
  const float m0 = 33 + L;
  float m = m0;
  const bool count_shown = face && state.viewer_count_shown.has_value();
  if (count_shown) {
    const float c1 = measure_text(fmt::format("{}", *state.viewer_count_shown), 11 * R, OverlayFontKind::Mono, 0) / R;
    const float c0 = state.viewer_count_previous
                         ? measure_text(fmt::format("{}", *state.viewer_count_previous), 11 * R, OverlayFontKind::Mono, 0) / R
                         : 0.0f;
    m += 40 + std::max(c1, (1 - s) * c0);
  }
  std::string line;
  float t = 0;
  if (face && (state.hovered_control == ControlKind::StatusPill || h > 0)) {
    line = pill_detail_line(state, stage);
    t = measure_text(line, 12 * R, OverlayFontKind::Regular, 0) / R + 6;
  }
  const float A = std::max(layout.frame_width / layout.unit - 36 - 40 - 8, 28.0f);
  const float W = std::min(t * h + 11 + m, A);

  std::optional<Pixmap> made = layer_pixmap(10 + W, 38, R);
  if (!made) return std::nullopt;
  Pixmap& pixmap = *made;
  const float M = kMargin;
  for (int i = 1; i <= 4; ++i) {
    const auto fi = static_cast<float>(i);
    fill_rounded_rect(pixmap, (M - fi) * R, (M + 1 - fi) * R, (W + 2 * fi) * R, (28 + 2 * fi) * R, (14 + fi) * R,
                      {0, 0, 0, std::clamp(0.05f * (0.6f * U + 0.4f), 0.0f, 1.0f)});
  }
  fill_rounded_rect(pixmap, M * R, M * R, W * R, 28 * R, 14 * R, body(0.74f * (0.6f * U + 0.4f)));
  if (auto border = rounded_rect_path(M * R + 0.5f, M * R + 0.5f, W * R - 1, 28 * R - 1, 14 * R)) {
    stroke_path_solid(pixmap, *border, warm(0.1f * U), 1);
  }
  const float cx = (M + 17.5f) * R;
  const float cy = (M + 14) * R;
  const float D = 0.91f * 17;
  OverlayCanvas canvas{pixmap, 0, 0};
  const float glow_r = 1.9f * D / 2 * R;
  if (auto disc = circle_path(cx, cy, glow_r)) {
    const float glow = (0.22f * P + 0.1f) * U;
    const GradientStop stops[] = {{0, accent_of(glow)}, {0.35f, accent_of(glow)}, {1, accent_of(0)}};
    fill_radial_gradient(canvas, *disc, cx, cy, glow_r, stops);
  }
  if (pulse_runs) {
    const float q = phase + 0.5f - std::floor(phase + 0.5f);
    const float k = 1 - q;
    if (auto ring = circle_path(cx, cy, (D / 2 + 0.42f * 17 * (1 - k * k * k)) * R)) {
      stroke_path_solid(pixmap, *ring, accent_of(std::pow(k, 1.6f) * 0.55f * U),
                        std::max((1 - 0.5f * q) * 0.085f * 17 * R, 0.8f));
    }
  }
  const float ring_r = (D - 0.13f * 17) / 2 * R;
  if (auto ring = circle_path(cx, cy, ring_r)) {
    draw_glow_ring(canvas, *ring, {cx, cy, ring_r}, std::max(0.13f * 17 * R, 2.2f), std::max(0.04f * 17 * R, 0.9f),
                   kLiveRingStyle, 0.8f * P + 0.7f, U);
  }
  const float centre = (M + 14) * R;
  const float no_clip = static_cast<float>(pixmap.width()) + 1;
  if (face) {
    draw_text(pixmap, (M + 33) * R, centre + 0.355f * 10.5f * R, "LIVE", 10.5f * R, OverlayFontKind::Mono, warm(U),
              1.2f * R, no_clip);
  }
  const float right_limit = (M + W - 5.5f) * R;
  if (count_shown) {
    fill_rounded_rect(pixmap, (M + m0 + 10) * R, centre - 6 * R, R, 12 * R, 0.5f * R, warm(0.2f * U));
    rasterize_icon(pixmap, (M + m0 + 20) * R, centre - 7.5f * R, 15 * R, OverlayIcon::Eye, warm(0.85f * U));
    auto count = [&](std::uint64_t n, float alpha, float offset) {
      draw_text(pixmap, (M + m0 + 40) * R, centre + 11 * R * 0.71f * 0.5f + offset * R, fmt::format("{}", n), 11 * R,
                OverlayFontKind::Mono, warm(alpha), 0, right_limit);
    };
    if (state.viewer_count_previous && state.viewer_count_previous != state.viewer_count_shown && s < 1) {
      count(*state.viewer_count_previous, (1 - s) * U, -5 * s);
      count(*state.viewer_count_shown, s * U, 5 * (1 - s));
    } else {
      count(*state.viewer_count_shown, U, 0);
    }
  }
  if (!line.empty()) {
    draw_text(pixmap, (M + m + 6) * R, centre + 0.355f * 12 * R, line, 12 * R, OverlayFontKind::Regular,
              warm(0.82f * U * h), 0, right_limit);
  }
  const float u = layout.unit;
  Layer layer{std::move(pixmap), 13 * u, 19 * u, (10 + W) * u, 38 * u, ControlRect{18 * u, 24 * u, W * u, 28 * u, ControlKind::StatusPill}};
  return layer;
}

}  // namespace tandor::engine::overlay
