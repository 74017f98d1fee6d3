#include "tray/src/ui/decor/field/ambient_game_field.hpp"

#include <QGlyphRun>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "platform/ui/fonts.hpp"
#include "platform/ui/painter.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/ui/client_animation.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kShapedText = ". : - = + * # x < > [ ] ^ v A B X Y";
constexpr char kDimRamp[7] = {'.', '.', ':', ':', '-', '+', '='};
constexpr char kBrightRamp[7] = {'*', '#', 'x', '<', '>', '[', ']'};
constexpr float kTwoPi = 6.2831855f;
constexpr auto kTickerInterval = 33ms;

float seconds(Clock::MonotonicTime::duration d) { return std::chrono::duration<float>(d).count(); }
float squared(float v) { return v * v; }
float distance_squared(float x, float y, ui::Point p) { return squared(x - p.x) + squared(y - p.y); }
float smoothstep(float a) { return a * a * (3 - 2 * a); }

FieldState first_state() {
  FieldState state;
  auto font = std::make_shared<QRawFont>(QRawFont::fromFont(ui::resolve_font("Consolas", 11, 400)));
  const QString text = QString::fromLatin1(kShapedText.data(), static_cast<qsizetype>(kShapedText.size()));
  const QList<quint32> indexes = font->glyphIndexesForString(text);
  for (qsizetype i = 0; i < indexes.size() && i < static_cast<qsizetype>(kShapedText.size()); ++i) {
    const auto byte = static_cast<unsigned char>(kShapedText[static_cast<std::size_t>(i)]);
    if (byte < 128 && indexes[i] != 0) state.glyphs[byte] = indexes[i];
  }
  state.font = std::move(font);
  return state;
}

float ring_term(float x, float y, float cx, float cy, float phase_sign, float phase) {
  const float dx = x - cx;
  const float dy = y - cy;
  const float d2 = dx * dx + 1.32f * dy * dy;
  if (d2 >= 71289) return 0;
  const float d = std::sqrt(d2);
  const float a = std::max(0.0f, 1 - std::fabs(d - 122) / 145);
  if (a == 0) return 0;
  return a * squared((1 + std::cos(0.095f * d + 0.037f * dy + phase_sign * phase)) / 2);
}

std::optional<char> sprite_at(int c, int r, int columns, int rows) {
  const int p = 4 * columns / 5, q = rows / 5;
  if (c == p - 1 && r == q) return '<';
  if (c == p && r == q - 1) return '^';
  if (c == p && r == q) return '+';
  if (c == p && r == q + 1) return 'v';
  if (c == p + 1 && r == q) return '>';
  const int k = columns / 6, l = 3 * rows / 4;
  if (c == k - 1 && r == l) return 'X';
  if (c == k && r == l - 1) return 'Y';
  if (c == k && r == l + 1) return 'A';
  if (c == k + 1 && r == l) return 'B';
  return std::nullopt;
}

// One pending repaint at a time, 33 ms out; it does nothing once the field's state is gone. Only
// the field paints again: nothing else of the window changes with it.
void run_ambient_field_ticker(FieldState& state, ui::Window& window, ui::ElementKey field) {
  if (*state.frame_pending) return;
  *state.frame_pending = true;
  window.after(kTickerInterval, [pending = std::weak_ptr<bool>(state.frame_pending), field](ui::Window& w) {
    auto cell = pending.lock();
    if (!cell) return;
    *cell = false;
    w.request_repaint(field);
  });
}

void listen_for_presses(const FieldState& state, ui::Rect bounds, ui::Window& window) {
  window.on_mouse_down(ui::Phase::Capture, [press = state.press, bounds](ui::MouseEvent& event, ui::Window& w) {
    if (event.button != ui::MouseButton::Left || !bounds.contains(event.position)) return;
    *press = std::pair(event.position, w.now());
    w.request_redraw();
  });
}

void paint_cells(const FieldState& state, const FieldFrame& frame, ui::Rect bounds, QPainter& painter) {
  if (!state.font) return;
  QGlyphRun run;
  run.setRawFont(*state.font);
  run.setPositions({QPointF(0, 0)});
  const float cw = frame.width / static_cast<float>(frame.columns);
  const float ch = frame.height / static_cast<float>(frame.rows);
  for (int r = 0; r < frame.rows; ++r) {
    for (int c = 0; c < frame.columns; ++c) {
      const auto cell = field_cell(frame, c, r);
      if (!cell) continue;
      const auto glyph = state.glyphs[static_cast<unsigned char>(cell->glyph)];
      if (!glyph) continue;
      run.setGlyphIndexes({*glyph});
      QColor colour(cell->highlight ? QColor(0xFF, 0xBB, 0x69) : QColor(0xFF, 0x5A, 0x1F));
      colour.setAlphaF(std::min(cell->alpha, 0.83f));
      painter.setPen(colour);
      const float x = (static_cast<float>(c) + 0.5f) * cw;
      const float y = (static_cast<float>(r) + 0.5f) * ch;
      painter.drawGlyphRun(QPointF(bounds.x + x - 3, bounds.y + y + 4), run);
    }
  }
}

}  // namespace

std::pair<int, int> field_grid(float width, float height) {
  return {std::clamp(static_cast<int>(std::floor(width / 10)), 1, 64),
          std::clamp(static_cast<int>(std::floor(height / 12)), 1, 72)};
}

std::optional<FieldCell> field_cell(const FieldFrame& f, int c, int r) {
  const float w = f.width, h = f.height, e = f.e;
  const float x = (static_cast<float>(c) + 0.5f) * (w / static_cast<float>(f.columns));
  const float y = (static_cast<float>(r) + 0.5f) * (h / static_cast<float>(f.rows));
  const float scan = e * std::pow((1 + std::cos(f.phase - 0.023f * y)) / 2, 10.0f);
  const float vy = 2 * y / h - 1;
  float ring = 0;
  if (e > 0) {
    ring = e * std::max(ring_term(x, y, 0.88f * w, 0.23f * h, 1, f.phase), ring_term(x, y, 0.12f * w, 0.75f * h, -1, f.phase));
  }
  const auto sprite = sprite_at(c, r, f.columns, f.rows);
  const std::uint64_t n = 37 * static_cast<std::uint64_t>(r) +
                          (7 * static_cast<std::uint64_t>(r) + 23) * static_cast<std::uint64_t>(c);
  const float noise = static_cast<float>(n % 31) / 31;
  const float edge = 0.35f + 0.65f * std::fabs(2 * x / w - 1);
  float act = 0, spark = 0;
  if (e > 0) {
    float glow = 0, trail = 0, ripple = 0;
    if (f.glow && distance_squared(x, y, *f.glow) < 19044) {
      glow = 0.46f * squared(std::max(0.0f, 1 - std::sqrt(distance_squared(x, y, *f.glow)) / 138));
    }
    if (f.trail && distance_squared(x, y, *f.trail) < 11449) {
      trail = 0.25f * squared(std::max(0.0f, 1 - std::sqrt(distance_squared(x, y, *f.trail)) / 107));
    }
    if (f.ripple_centre) {
      const float g = f.ripple_progress;
      const float delta = std::sqrt(distance_squared(x, y, *f.ripple_centre)) - (18 + 300 * g);
      ripple = 0.64f * (1 - g) *
               (std::max(0.0f, 1 - std::fabs(delta) / 23) + 0.42f * std::max(0.0f, 1 - std::fabs(delta + 33) / 15));
    }
    act = e * (glow + trail + ripple);
    if (n % 23 == 0) {
      const float v = (1 + std::sin(kTwoPi * (static_cast<float>(n % 97) / 97 +
                                               (0.07f + 0.011f * static_cast<float>(n % 13)) * f.clock))) /
                      2;
      spark = 0.55f * e * edge * std::pow(v, 40.0f);
    }
  }
  const float vx = 2 * x / w - 1;
  const float q = std::clamp((std::pow(std::pow(vx, 4.0f) + std::pow(vy, 4.0f), 0.25f) - 0.72f) / 0.42f, 0.0f, 1.0f);
  const float vignette = 1 - 0.92f * q * q * (3 - 2 * q);
  const float s = sprite ? 0.18f + 0.1f * scan : 0;
  const float brightness_scale = 0.62f + 0.38f * e;
  const float b = ((0.39f * ring + 0.09f * noise + 0.055f * scan) * edge + 0.03f + (0.6f + 0.4f * edge) * act + spark + s) *
                  vignette * brightness_scale;
  if (b < 0.06f) return std::nullopt;
  if (sprite) return FieldCell{*sprite, true, b};
  const int i = std::min(6, static_cast<int>(std::floor(7 * noise)));
  const bool bright = ring > 0.46f || act > 0.27f || spark > 0.2f;
  return FieldCell{bright ? kBrightRamp[i] : kDimRamp[i], spark > 0.2f || act > 0.3f, b};
}

FieldStep advance_field(FieldState& state, ui::Rect bounds, const FieldInputs& in) {
  FieldStep step;
  if (bounds.width < 24 || bounds.height < 24) {
    state.last_frame.reset();
    state.trail.reset();
    state.press->reset();
    return step;
  }
  const auto now = in.now;
  const bool recent_read = state.last_setting_read && (now < *state.last_setting_read || now - *state.last_setting_read < 2s);
  if (!recent_read) {
    state.animations_allowed = in.read_animation_setting ? in.read_animation_setting() : false;
    state.last_setting_read = now;
  }
  FieldFrame frame;
  frame.width = bounds.width;
  frame.height = bounds.height;
  std::tie(frame.columns, frame.rows) = field_grid(bounds.width, bounds.height);
  if (!state.animations_allowed) {
    state.activity = in.window_active ? 1.0f : 0.0f;
    state.last_frame.reset();
    state.trail.reset();
    state.press->reset();
  } else {
    const float dt = state.last_frame && now >= *state.last_frame ? std::min(seconds(now - *state.last_frame), 0.1f) : 0.0f;
    state.last_frame = now;
    state.activity = in.window_active ? std::min(1.0f, state.activity + dt / 0.65f) : std::max(0.0f, state.activity - dt / 1.3f);
    const float e = smoothstep(state.activity);
    state.phase = std::fmod(state.phase + 2.2f * dt * e, kTwoPi);
    state.clock += dt * e;
    const ui::Point origin = bounds.origin();
    if (in.pointer && bounds.contains(*in.pointer)) {
      const ui::Point p{in.pointer->x - origin.x, in.pointer->y - origin.y};
      frame.glow = p;
      if (!state.trail) {
        state.trail = p;
      } else {
        const float k = 1 - std::exp(-8 * dt);
        state.trail = ui::Point{state.trail->x + k * (p.x - state.trail->x), state.trail->y + k * (p.y - state.trail->y)};
      }
    } else if (!(!in.window_active && state.trail && e > 0)) {
      state.trail.reset();
    }
    if (*state.press) {
      const auto& [position, at] = **state.press;
      const float g = now < at ? 0.0f : seconds(now - at) / 0.78f;
      if (g < 1) {
        frame.ripple_centre = ui::Point{position.x - origin.x, position.y - origin.y};
        frame.ripple_progress = g;
      } else {
        state.press->reset();
      }
    }
    step.listens = in.window_active;
    step.wants_ticker = in.window_active || state.activity > 0;
    if (!step.wants_ticker) state.last_frame.reset();
  }
  frame.e = smoothstep(state.activity);
  frame.phase = state.phase;
  frame.clock = state.clock;
  frame.trail = state.trail;
  step.frame = frame;
  return step;
}

ui::Element ambient_game_field(bool window_active) {
  return ui::custom([window_active](ui::Rect bounds, std::any& slot, ui::PaintContext& paint) {
           if (!slot.has_value() || slot.type() != typeid(FieldState)) slot = first_state();
           auto& state = std::any_cast<FieldState&>(slot);
           ui::Window& window = paint.window();
           const ui::Point pointer = window.pointer();
           FieldInputs in{window.now(), window_active, pointer, [] { return client_area_animation(); }};
           const FieldStep step = advance_field(state, bounds, in);
           if (step.listens) listen_for_presses(state, bounds, window);
           if (step.wants_ticker) run_ambient_field_ticker(state, window, paint.element());
           if (step.frame) paint_cells(state, *step.frame, bounds, paint.painter());
         })
      .id("ambient-game-field")
      .grow(1);
}

}  // namespace tandor::tray
