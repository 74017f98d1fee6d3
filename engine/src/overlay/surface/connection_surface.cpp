/*
 * Paints one picture of the connection screen from a layout and a state, keeping nothing between
 * calls. `draw` derives the ring sizes, then paints the emblem, headline, step bars and caption or
 * failure details, choosing the failed variant by the stage. Animation comes from the ages, phases
 * and hover amounts in the state, passed through `ease`. Positions are in window coordinates and
 * scale with `s`; text is shifted by the canvas origin just before drawing.
 */
#include "engine/src/overlay/surface/connection_surface.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/src/overlay/raster/drawing.hpp"
#include "engine/src/overlay/text/overlay_text.hpp"

namespace tandor::engine::overlay {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr Rgb8 kAmber{255, 90, 31};
constexpr Rgb8 kRed{239, 68, 68};
constexpr Rgb8 kWarmWhite{230, 224, 209};
constexpr Rgb8 kDetail{130, 125, 116};
constexpr Rgb8 kLabel{153, 148, 138};
constexpr Rgb8 kRingTrack{54, 25, 15};
constexpr Rgb8 kBarTrack{42, 42, 46};
constexpr Rgb8 kSweepTail{255, 111, 56};
constexpr Rgb8 kCream{255, 238, 205};
constexpr Rgb8 kHeadGlow{255, 96, 32};

Rgba colour(Rgb8 c, float alpha) { return from_bytes(c.red, c.green, c.blue, quantised_alpha(alpha)); }

// Clamps before easing, so an age past the end of its animation holds at 1. Half way already gives
// 0.96875.
float ease(float x) { return 1.0f - std::pow(1.0f - std::min(std::max(x, 0.0f), 1.0f), 5.0f); }

float seconds(std::chrono::nanoseconds d) { return static_cast<float>(std::chrono::duration<double>(d).count()); }

// Stays at 0 until the delay has passed, which holds the eased value at its start.
float minus_delay(float t, float delay) { return std::max(t - delay, 0.0f); }

// `layout` and `state` are references and must outlive the painter. `layout` is declared before
// `s`, `cx` and `cy` because their initialisers read it.
struct Painter {
  OverlayCanvas canvas;
  const ConnectionSurfaceLayout& layout;
  const ConnectionSurfaceState& state;
  float s = layout.scale;
  float cx = layout.centre_x;
  float cy = layout.centre_y;

  void text(float x, float baseline, std::string_view value, float px, OverlayFontKind kind, Rgba c, float spacing) {
    draw_text(canvas.pixmap, x - canvas.origin_x, baseline - canvas.origin_y, value, px, kind, c, spacing,
              static_cast<float>(canvas.pixmap.width()) + 1.0f);
  }

  void centred(float baseline, std::string_view value, float px, OverlayFontKind kind, Rgba c) {
    text(cx - measure_text(value, px, kind, 0) / 2.0f, baseline, value, px, kind, c, 0);
  }

  // Widest text allowed, from the window or the cap, whichever is smaller. At scale 1, `limit(48,
  // 440)` gives 352 in a 400 wide window and 440 in an 800 wide one.
  float limit(float margin, float cap) const {
    const float wide = std::min(layout.width - margin * s, cap * s);
    return std::isnan(wide) ? layout.width - margin * s : wide;
  }

  OverlayFontKind display_or_bold(std::string_view value) const {
    return display_face_covers(value) ? OverlayFontKind::Display : OverlayFontKind::Bold;
  }

  // The font kind is chosen from the full text and reused for shortening, measuring and drawing,
  // so the widths agree.
  void headline(std::string_view value, float alpha, float offset) {
    const OverlayFontKind kind = display_or_bold(value);
    const std::string shown = ellipsize_text(value, 22 * s, kind, limit(48, 440));
    centred(cy + 22 * s + offset, shown, 22 * s, kind, colour(kWarmWhite, alpha));
  }

  // Label and value differ in colour and need two draws, but the pair is measured as one string so
  // that it is centred as a whole.
  void step_line(float baseline, const std::string& label, std::string_view value, Rgb8 tint, float alpha) {
    const float px = 10.5f * s;
    const float spacing = 0.9f * s;
    const std::string whole = label + "  " + std::string(value);
    const float x = cx - measure_text(whole, px, OverlayFontKind::Mono, spacing) / 2.0f;
    text(x, baseline, label, px, OverlayFontKind::Mono, colour(tint, alpha), spacing);
    const float after = measure_text(label + "  ", px, OverlayFontKind::Mono, spacing) + spacing;
    text(x + after, baseline, value, px, OverlayFontKind::Mono, colour(kLabel, alpha), spacing);
  }

  void stage_caption(ConnectionStage stage, float alpha, float offset) {
    const StageTexts texts = stage_texts(stage);
    // A failed stage has no step of its own and shows 1. This is reached when the previous stage
    // was a failure and its caption fades out.
    const int n = is_failed_stage(stage) ? 1 : surface_progress_index(stage) + 1;
    step_line(cy + 64 * s + offset, step_label(n), texts.title, kAmber, alpha);
    const std::string detail = ellipsize_text(texts.detail, 13 * s, OverlayFontKind::Regular, limit(40, 500));
    centred(cy + 86 * s + offset, detail, 13 * s, OverlayFontKind::Regular, colour(kDetail, alpha));
  }

  void stroke(const std::optional<OverlayPath>& path, Rgba c, float width) {
    if (path) stroke_overlay_path(canvas, *path, c, width);
  }
  void fill(const std::optional<OverlayPath>& path, Rgba c) {
    if (path) fill_overlay_path(canvas, *path, c);
  }

  // `r` is the radius of the ring's centre line, `c` its full thickness and `m` that of the thin
  // line in its middle.
  void progress_emblem(float gy, float r, float c, float m) {
    stroke(circle_path(cx, gy, r), colour(kRingTrack, 1), c);
    stroke(circle_path(cx, gy, r), colour(kAmber, 41.0f / 255.0f), m);
    const float p = std::clamp(state.progress, 0.0f, 1.0f);
    // Angles start at the right and run clockwise, so -pi/2 is the top; progress 0.25 ends at
    // angle 0, the right.
    const float end = -kPi / 2 + 2 * kPi * p;
    if (state.sweep_on) {
      const float ph = std::clamp(state.sweep_phase, 0.0f, 1.0f);
      // Cubic ease in and out: phase 0.25 gives 0.0625 and 0.75 gives 0.9375.
      const float a = ph < 0.5f ? 4 * ph * ph * ph : 1 - std::pow(2 - 2 * ph, 3.0f) / 2;
      const float rest = (1 - p) * 2 * kPi;
      const float tail = std::min(rest, 0.7f);
      // The tail starts where the filled arc ends, and the head travels on to the top. At progress
      // 0.5 it goes from `end` + 0.7 to `end` + 3.14, so the sweep keeps to the unfilled part.
      const float head = end + tail + (rest - tail) * a;
      // Zero at phase 0 and practically zero at 1, so the sweep fades in and out rather than
      // popping.
      const float glow = std::sin(kPi * state.sweep_phase);
      for (int i = 0; i < 16; ++i) {
        const float k = static_cast<float>(i) / 16.0f;
        // Segments start tail / 16 apart but are 1.5 times that long, so neighbours overlap and
        // leave no gaps. Opacity rises with `k` towards the head.
        const auto segment = arc_path(cx, gy, r, head - (1 - k) * tail, tail * 0.09375f);
        stroke(segment, colour(kSweepTail, 0.32f * glow * k), 0.8f * c);
        stroke(segment, colour(kCream, 0.5f * glow * k), m);
      }
    }
    // Zero progress yields no arc, so nothing glows until the first step is done.
    if (auto arc = arc_path(cx, gy, r, -kPi / 2, 2 * kPi * p)) {
      draw_glow_ring(canvas, *arc, {cx, gy, r}, c, m, kLiveRingStyle, 0.55f + 0.45f * state.pulse, 1);
    }
    // The glowing spot marks the moving end of the arc; a full ring has no end to mark.
    if (p < 1) {
      const float hx = cx + r * std::cos(end);
      const float hy = gy + r * std::sin(end);
      const float breath = 0.55f + 0.45f * state.pulse;
      const GradientStop stops[] = {{0, colour(kCream, std::min(0.55f * breath, 1.0f))},
                                    {0.45f, colour(kHeadGlow, std::min(0.28f * breath, 1.0f))},
                                    {1, colour(kHeadGlow, 0)}};
      if (auto disc = circle_path(hx, hy, 1.4f * c)) fill_radial_gradient(canvas, *disc, hx, hy, 1.4f * c, stops);
    }
    if (state.host_name) {
      const char32_t initial = name_initial(*state.host_name);
      const float e = ease(seconds(state.host_age) / 0.3f);
      if (initial != 0 && e > 0) {
        const std::string letter = utf8_of(initial);
        const float size = 30 * s * (0.86f + 0.14f * e);
        // The baseline lies 0.355 of the size below `gy`, which centres a letter 0.71 of the size
        // tall.
        centred(gy + 0.71f * size / 2, letter, size, display_or_bold(letter), colour(kWarmWhite, e));
      }
    }
  }

  void failure_emblem(float gy, float r, float c, float m) {
    const float t = seconds(state.stage_age);
    if (t < 0.6f) {
      // A ring leaves the emblem's outer edge, `r + c / 2`, and grows by 26s while fading from 0.5
      // to nothing.
      const float j = ease(t / 0.6f);
      stroke(circle_path(cx, gy, c / 2 + r + 26 * s * j), colour(kRed, 0.5f * (1 - j)), 2 * s);
    }
    if (auto ring = circle_path(cx, gy, r)) {
      // The glow strength starts at 1.8 and falls evenly to 1 over 0.6 s; at 0.3 s it is 1.4.
      draw_glow_ring(canvas, *ring, {cx, gy, r}, c, m, kFailureRingStyle, 1 + 0.8f * (1 - std::min(t / 0.6f, 1.0f)), 1);
    }
    const float e = ease(t / 0.3f);
    const float k = 0.7f + 0.3f * e;
    // Bar and dot form an exclamation mark that grows from 70% about `gy` as it fades in.
    fill(rounded_rect_path(cx - 2.2f * s * k, gy - 13 * s * k, 4.4f * s * k, 16 * s * k, 2.2f * s * k), colour(kRed, e));
    fill(circle_path(cx, gy + 9.5f * s * k, 2.6f * s * k), colour(kRed, e));
  }

  void headlines(bool failed) {
    if (failed) {
      const float e = ease(seconds(state.stage_age) / 0.3f);
      headline(connection_headline(state.stage, state.host_name), e, 6 * s * (1 - e));
    } else if (!state.host_name) {
      headline("Connecting", 1, 0);
    } else {
      const float host = seconds(state.host_age);
      const float out = ease(host / 0.18f);
      // The old headline leaves upwards while the new one rises from below, starting 0.06 s later.
      // At 0.1 s the old is at about 2% opacity and the new at about 51%.
      if (out < 1) headline("Connecting", 1 - out, -6 * s * out);
      const float e = ease(minus_delay(host, 0.06f) / 0.3f);
      headline(connection_headline(state.stage, state.host_name), e, 6 * s * (1 - e));
    }
  }

  void bars(bool failed) {
    const float h = std::max(std::round(3 * s), 2.0f);
    const float top = std::round(cy + 40 * s);
    // Six bars of 20s and five gaps of 5s make 145s, so the row starts 72.5s left of centre.
    const float left = cx - (6 * 20 * s + 5 * 5 * s) / 2;
    // A failed stage has index 0, so the bars need the last progress stage to show where it
    // stopped.
    const int q = surface_progress_index(failed ? state.last_progress_stage : state.stage);
    const bool connected = state.stage == ConnectionStage::Connected;
    const float grow = 20 * s * ease(seconds(state.stage_age) / 0.52f);
    for (int i = 0; i < 6; ++i) {
      const float x = left + static_cast<float>(i) * 25 * s;
      fill(rounded_rect_path(x, top, 20 * s, h, h / 2), colour(kBarTrack, 1));
      std::optional<Rgba> full;
      if (failed) {
        // Stopped at index 2: bars 0 and 1 are amber, bar 2 is red and the rest show only the
        // track.
        if (i < q) full = colour(kAmber, 1);
        if (i == q) full = colour(kRed, 1);
      } else if (i == q - 1 || (connected && i == 5)) {
        fill(rounded_rect_path(x, top, grow, h, h / 2), colour(kAmber, 1));
      } else if (i < q - 1) {
        full = colour(kAmber, 1);
      } else if (i == q && !connected) {
        full = colour(kAmber, std::clamp(0.28f + 0.5f * state.pulse, 0.0f, 1.0f));
      }
      if (full) fill(rounded_rect_path(x, top, 20 * s, h, h / 2), *full);
    }
  }

  // Failures get 6 because their progress index of 0 would match joining the room, and a retry
  // would then skip the caption's crossfade.
  int caption_index(ConnectionStage stage) const {
    return is_failed_stage(stage) ? 6 : surface_progress_index(stage);
  }

  void progress_caption() {
    const float t = seconds(state.stage_age);
    if (!state.previous_stage || caption_index(*state.previous_stage) == caption_index(state.stage)) {
      stage_caption(state.stage, 1, 0);
      return;
    }
    const float out = ease(t / 0.18f);
    if (out < 1) stage_caption(*state.previous_stage, 1 - out, -6 * s * out);
    const float e = ease(minus_delay(t, 0.06f) / 0.3f);
    stage_caption(state.stage, e, 6 * s * (1 - e));
  }

  void failure_details() {
    const float t = seconds(state.stage_age);
    // Each row starts 0.06 s after the one above and takes 0.3 s to fade in.
    auto in = [&](float delay) { return ease(minus_delay(t, delay) / 0.3f); };
    const ConnectionStage reached = state.last_progress_stage;
    const int n = surface_progress_index(reached) + 1;
    float e = in(0.06f);
    step_line(cy + 64 * s + 6 * s * (1 - e), step_label(n), "STOPPED AT " + std::string(stage_texts(reached).title),
              kRed, e);
    const StageTexts texts = stage_texts(state.stage);
    e = in(0.12f);
    centred(cy + 92 * s + 6 * s * (1 - e), ellipsize_text(texts.title, 15 * s, OverlayFontKind::Bold, limit(40, 500)),
            15 * s, OverlayFontKind::Bold, colour(kWarmWhite, e));
    e = in(0.18f);
    centred(cy + 112 * s + 6 * s * (1 - e),
            ellipsize_text(texts.detail, 13 * s, OverlayFontKind::Regular, limit(40, 500)), 13 * s,
            OverlayFontKind::Regular, colour(kLabel, e));
    // Short windows get no button: at scale 1, a height of 300 ends here.
    if (layout.height / s < 340) return;
    e = in(0.24f);
    const float h = state.action_hover;
    const float y = cy + 128 * s + 8 * s * (1 - e);
    const auto button = rounded_rect_path(cx - 58 * s, y, 116 * s, 32 * s, 16 * s);
    // Rounding and clamping keep the colour valid if the hover amount overshoots 0 to 1.
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); };
    fill(button, colour({byte(26 + 9 * h), byte(26 + 9 * h), byte(29 + 10 * h)}, e));
    stroke(button, colour({byte(42 + 16 * h), byte(42 + 16 * h), byte(46 + 18 * h)}, e), s);
    centred(y + 16 * s + 0.71f * 13 * s / 2, "Close", 13 * s, OverlayFontKind::Bold, colour(kWarmWhite, e));
  }

  void draw() {
    const float gy = cy - 50 * s;
    const float d = 96 * s;
    // At scale 1 the ring is 12.48 thick on a radius of 37.44, so its outer diameter is 0.91 x 96
    // = 87.36.
    const float r = (0.91f * d - 0.13f * d) / 2;
    const float c = 0.13f * d;
    const float m = 0.04f * d;
    const bool failed = is_failed_stage(state.stage);
    if (failed) {
      failure_emblem(gy, r, c, m);
    } else {
      progress_emblem(gy, r, c, m);
    }
    headlines(failed);
    bars(failed);
    if (failed) {
      failure_details();
    } else {
      progress_caption();
    }
  }
};

}  // namespace

float surface_card_scale(float dpi_scale, float width, float height) {
  // The smallest factor wins: DPI scale 2 in a 720 x 270 window gives min(2, 1.5, 1) = 1.
  return std::min({std::clamp(dpi_scale, 0.75f, 4.0f), std::max(width / 480.0f, 0.65f), std::max(height / 270.0f, 0.65f)});
}

void draw_connection_surface(OverlayCanvas canvas, const ConnectionSurfaceLayout& layout,
                             const ConnectionSurfaceState& state) {
  Painter{canvas, layout, state}.draw();
}

}  // namespace tandor::engine::overlay
