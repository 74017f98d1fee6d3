#include "tray/src/ui/decor/field/ambient_game_field.hpp"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <algorithm>
#include <array>
#include <vector>
#include <chrono>
#include <cmath>
#include <string_view>

#include "platform/ui/fonts.hpp"
#include "platform/ui/painter.hpp"
#include "platform/ui/pixel_math.hpp"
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

}  // namespace

// A glyph's coverage at one scale, and where its top-left lies from the glyph's origin.
struct GlyphMask {
  QImage coverage;  // Alpha8, device pixels
  int dx = 0, dy = 0;
};

// A ring's wave at a cell: its strength there (0 outside the ring) and the wave's argument
// before the phase; both depend only on the cell's place.
struct RingPlace {
  float strength = 0;
  float argument = 0;
};

namespace {

RingPlace ring_place(float x, float y, float cx, float cy) {
  const float dx = x - cx;
  const float dy = y - cy;
  const float d2 = dx * dx + 1.32f * dy * dy;
  if (d2 >= 71289) return {};
  const float d = std::sqrt(d2);
  return {std::max(0.0f, 1 - std::fabs(d - 122) / 145), 0.095f * d + 0.037f * dy};
}

float ring_term(const RingPlace& place, float phase_sign, float phase) {
  if (place.strength == 0) return 0;
  return place.strength * squared((1 + std::cos(place.argument + phase_sign * phase)) / 2);
}

}  // namespace

// The terms of a cell that only the grid decides.
struct FieldCellBase {
  float x = 0, y = 0, noise = 0, edge = 0, vignette = 0;
  RingPlace ring1, ring2;
  std::uint64_t n = 0;
  std::optional<char> sprite;
};

struct FieldPicture {
  float width = -1, height = -1;
  int columns = 0, rows = 0;
  std::vector<FieldCellBase> cells;
  float scale = 0;
  std::array<std::optional<GlyphMask>, 128> masks;
  QRect ink;  // around every mask, from a glyph's origin
  QImage image;  // the field as last painted, device pixels
  // Where each cell's glyph has its origin, in the window's device pixels, for the field placed at
  // `placed` at `placed_scale`; and how many cells away a glyph's ink can reach.
  std::vector<QPoint> origins;
  ui::Point placed{-1e9f, -1e9f};
  float placed_scale = 0;
  int reach_columns = 0, reach_rows = 0;
  std::vector<std::uint32_t> looks;  // each cell's look this frame
  std::vector<std::uint32_t> shown;  // each cell's look as the painted pixels hold it; empty when unknown
};

namespace {

GlyphMask draw_glyph(const QRawFont& font, quint32 glyph, float scale) {
  const QRectF ink = font.boundingRect(glyph);
  const int left = static_cast<int>(std::floor(ink.left() * scale)) - 1;
  const int top = static_cast<int>(std::floor(ink.top() * scale)) - 1;
  const int right = static_cast<int>(std::ceil(ink.right() * scale)) + 1;
  const int bottom = static_cast<int>(std::ceil(ink.bottom() * scale)) + 1;
  GlyphMask mask{QImage(std::max(1, right - left), std::max(1, bottom - top), QImage::Format_Alpha8), left, top};
  mask.coverage.fill(0);
  QGlyphRun run;
  run.setRawFont(font);
  run.setGlyphIndexes({glyph});
  run.setPositions({QPointF(0, 0)});
  QPainter p(&mask.coverage);
  p.translate(-left, -top);
  p.scale(scale, scale);
  p.setPen(QColor(0, 0, 0));
  p.drawGlyphRun(QPointF(0, 0), run);
  return mask;
}

FieldCellBase cell_base(const FieldFrame& f, int c, int r) {
  FieldCellBase b;
  const float w = f.width, h = f.height;
  b.x = (static_cast<float>(c) + 0.5f) * (w / static_cast<float>(f.columns));
  b.y = (static_cast<float>(r) + 0.5f) * (h / static_cast<float>(f.rows));
  b.sprite = sprite_at(c, r, f.columns, f.rows);
  b.ring1 = ring_place(b.x, b.y, 0.88f * w, 0.23f * h);
  b.ring2 = ring_place(b.x, b.y, 0.12f * w, 0.75f * h);
  b.n = 37 * static_cast<std::uint64_t>(r) + (7 * static_cast<std::uint64_t>(r) + 23) * static_cast<std::uint64_t>(c);
  b.noise = static_cast<float>(b.n % 31) / 31;
  b.edge = 0.35f + 0.65f * std::fabs(2 * b.x / w - 1);
  const float vx = 2 * b.x / w - 1;
  const float vy = 2 * b.y / h - 1;
  const float q = std::clamp((std::pow(std::pow(vx, 4.0f) + std::pow(vy, 4.0f), 0.25f) - 0.72f) / 0.42f, 0.0f, 1.0f);
  b.vignette = 1 - 0.92f * q * q * (3 - 2 * q);
  return b;
}

// The scan band's term for a row.
float scan_at(const FieldFrame& f, float y) { return f.e * std::pow((1 + std::cos(f.phase - 0.023f * y)) / 2, 10.0f); }

std::optional<FieldCell> cell_from(const FieldFrame& f, const FieldCellBase& b, float scan) {
  const float e = f.e;
  const float x = b.x, y = b.y;
  float ring = 0;
  if (e > 0) {
    ring = e * std::max(ring_term(b.ring1, 1, f.phase), ring_term(b.ring2, -1, f.phase));
  }
  const std::uint64_t n = b.n;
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
      spark = 0.55f * e * b.edge * std::pow(v, 40.0f);
    }
  }
  const float s = b.sprite ? 0.18f + 0.1f * scan : 0;
  const float brightness_scale = 0.62f + 0.38f * e;
  const float bright_b = ((0.39f * ring + 0.09f * b.noise + 0.055f * scan) * b.edge + 0.03f + (0.6f + 0.4f * b.edge) * act +
                          spark + s) *
                         b.vignette * brightness_scale;
  if (bright_b < 0.06f) return std::nullopt;
  if (b.sprite) return FieldCell{*b.sprite, true, bright_b};
  const int i = std::min(6, static_cast<int>(std::floor(7 * b.noise)));
  const bool bright = ring > 0.46f || act > 0.27f || spark > 0.2f;
  return FieldCell{bright ? kBrightRamp[i] : kDimRamp[i], spark > 0.2f || act > 0.3f, bright_b};
}

// Source-over of one glyph's coverage in a premultiplied colour, onto premultiplied pixels, only
// inside `bounds`.
void blend_glyph(uchar* bits, qsizetype stride, const QRect& bounds, const GlyphMask& mask, int x, int y,
                 std::uint32_t colour) {
  const int x0 = std::max(bounds.left(), x), y0 = std::max(bounds.top(), y);
  const int x1 = std::min(bounds.right() + 1, x + mask.coverage.width());
  const int y1 = std::min(bounds.bottom() + 1, y + mask.coverage.height());
  for (int row = y0; row < y1; ++row) {
    const uchar* m = mask.coverage.constScanLine(row - y) + (x0 - x);
    auto* d = reinterpret_cast<std::uint32_t*>(bits + row * stride) + x0;
    for (int col = x0; col < x1; ++col, ++m, ++d) {
      if (*m == 0) continue;
      *d = ui::source_over(*d, ui::byte_mul(colour, *m));
    }
  }
}

// Where the painter's pixels can take the glyphs straight, without a picture of the field's
// own: an image of premultiplied pixels, drawn on at the window's scale with nothing moved,
// faded or blended otherwise, under a clip of one rectangle. Gives that image and the clip in
// its pixels, or nothing.
std::optional<std::pair<QImage*, QRect>> direct_target(QPainter& painter, float scale) {
  QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image) return std::nullopt;
  auto* image = static_cast<QImage*>(device);
  if (image->format() != QImage::Format_ARGB32_Premultiplied) return std::nullopt;
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() != scale || t.m22() != scale) return std::nullopt;
  if (painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver) return std::nullopt;
  QRect clip = image->rect();
  if (painter.hasClipping()) {
    const QRegion region = painter.clipRegion();
    if (region.rectCount() > 1) return std::nullopt;
    // Whole logical pixels at a whole scale map onto whole device pixels; anything else is left
    // to Qt's own clipping.
    if (scale != std::floor(scale)) return std::nullopt;
    const auto k = static_cast<int>(scale);
    const QRect r = region.boundingRect();
    clip &= QRect(r.x() * k, r.y() * k, r.width() * k, r.height() * k);
  }
  return std::pair(image, clip);
}

// A cell's look, as one number: 0 when nothing is drawn, `kUnseen` where it was not worked out
// (under opaque content, or outside what may change).
constexpr std::uint32_t kUnseen = 0xFFFFFFFF;
constexpr std::uint32_t kHighlight = 0xFFFFBB69, kAccentColour = 0xFFFF5A1F;

std::uint32_t look_of(const FieldCell& cell) {
  const auto alpha = static_cast<std::uint32_t>(std::lround(std::min(cell.alpha, 0.83f) * 255));
  return 1u << 24 | static_cast<std::uint32_t>(static_cast<unsigned char>(cell.glyph)) << 16 |
         (cell.highlight ? 1u : 0u) << 8 | alpha;
}
bool drawn(std::uint32_t look) { return look != 0 && look != kUnseen; }
unsigned char glyph_of(std::uint32_t look) { return static_cast<unsigned char>((look >> 16) & 0x7f); }
std::uint32_t colour_of(std::uint32_t look) {
  return ui::byte_mul((look >> 8) & 1 ? kHighlight : kAccentColour, look & 0xff);
}

// The glyphs' places and the grid's fixed terms, worked out again when the field's size, place or
// scale changes; what was painted before is then unknown.
void place_cells(FieldPicture& pic, const FieldState& state, const FieldFrame& frame, ui::Rect bounds, float scale) {
  if (pic.width != frame.width || pic.height != frame.height || pic.columns != frame.columns || pic.rows != frame.rows) {
    pic.width = frame.width;
    pic.height = frame.height;
    pic.columns = frame.columns;
    pic.rows = frame.rows;
    pic.cells.clear();
    for (int r = 0; r < frame.rows; ++r)
      for (int c = 0; c < frame.columns; ++c) pic.cells.push_back(cell_base(frame, c, r));
    pic.placed_scale = 0;
  }
  if (pic.scale != scale) {
    pic.scale = scale;
    pic.ink = {};
    for (std::size_t ch = 0; ch < state.glyphs.size(); ++ch) {
      pic.masks[ch].reset();
      if (!state.glyphs[ch]) continue;
      pic.masks[ch] = draw_glyph(*state.font, *state.glyphs[ch], scale);
      pic.ink |= QRect(QPoint(pic.masks[ch]->dx, pic.masks[ch]->dy), pic.masks[ch]->coverage.size());
    }
    pic.placed_scale = 0;
  }
  if (pic.placed_scale == scale && pic.placed.x == bounds.x && pic.placed.y == bounds.y) return;
  pic.placed = bounds.origin();
  pic.placed_scale = scale;
  pic.origins.clear();
  for (const FieldCellBase& base : pic.cells) {
    pic.origins.emplace_back(static_cast<int>(std::lround((bounds.x + base.x - 3) * scale)),
                             static_cast<int>(std::lround((bounds.y + base.y + 4) * scale)));
  }
  const float pitch_x = frame.width / static_cast<float>(frame.columns) * scale;
  const float pitch_y = frame.height / static_cast<float>(frame.rows) * scale;
  // Origins k cells apart lie at least k pitches less a rounded pixel apart.
  pic.reach_columns = static_cast<int>(std::ceil(static_cast<float>(pic.ink.width() + 1) / pitch_x)) - 1;
  pic.reach_rows = static_cast<int>(std::ceil(static_cast<float>(pic.ink.height() + 1) / pitch_y)) - 1;
  pic.shown.clear();
}

// Works out each cell's look; rows wholly outside `area` and cells whose every glyph would lie
// under opaque content are not worked out at all.
void look_at_cells(FieldPicture& pic, const FieldFrame& frame, const QRect& area, const ui::PaintContext& paint) {
  pic.looks.assign(pic.cells.size(), kUnseen);
  for (int r = 0; r < frame.rows; ++r) {
    const auto row = static_cast<std::size_t>(r * frame.columns);
    const int y = pic.origins[row].y();
    if (y + pic.ink.bottom() < area.top() || y + pic.ink.top() > area.bottom()) continue;
    const float scan = scan_at(frame, pic.cells[row].y);
    for (std::size_t i = row; i < row + static_cast<std::size_t>(frame.columns); ++i) {
      if (paint.covered(pic.ink.translated(pic.origins[i]))) continue;
      const auto cell = cell_from(frame, pic.cells[i], scan);
      pic.looks[i] = cell && pic.masks[static_cast<unsigned char>(cell->glyph)] ? look_of(*cell) : 0;
    }
  }
}

void blend_cell(const FieldPicture& pic, std::size_t i, uchar* bits, qsizetype stride, const QRect& bounds, QPoint shift) {
  const std::uint32_t look = pic.looks[i];
  if (!drawn(look)) return;
  const GlyphMask& mask = *pic.masks[glyph_of(look)];
  const QPoint at = pic.origins[i] + shift;
  blend_glyph(bits, stride, bounds, mask, at.x() + mask.dx, at.y() + mask.dy, colour_of(look));
}

// Paints again only the cells whose look changed since the pixels were painted: each run of them
// along a row (with a cell between at most) has its box cleared, then every glyph reaching into
// it is drawn there again.
void repaint_changed_cells(FieldPicture& pic, const QRect& area, uchar* bits, qsizetype stride, ui::PaintContext& paint) {
  auto changed = [&pic](std::size_t i) { return pic.looks[i] != kUnseen && pic.looks[i] != pic.shown[i]; };
  for (int r = 0; r < pic.rows; ++r) {
    const auto row = static_cast<std::size_t>(r * pic.columns);
    for (int c = 0; c < pic.columns; ++c) {
      if (!changed(row + static_cast<std::size_t>(c))) continue;
      const int first = c;
      int last = c;
      for (int next = c + 1; next < pic.columns && next - last <= 2; ++next)
        if (changed(row + static_cast<std::size_t>(next))) last = next;
      c = last;
      const QRect box = (pic.ink.translated(pic.origins[row + static_cast<std::size_t>(first)]) |
                         pic.ink.translated(pic.origins[row + static_cast<std::size_t>(last)])) &
                        area;
      if (box.isEmpty()) continue;
      paint.repaint(box);
      for (int nr = std::max(0, r - pic.reach_rows); nr <= std::min(pic.rows - 1, r + pic.reach_rows); ++nr) {
        const int from = std::max(0, first - pic.reach_columns), to = std::min(pic.columns - 1, last + pic.reach_columns);
        for (int nc = from; nc <= to; ++nc) blend_cell(pic, static_cast<std::size_t>(nr * pic.columns + nc), bits, stride, box, {});
      }
    }
  }
}

// The cells are drawn a glyph at a time from its coverage: thousands of text draws a frame would
// cost milliseconds. Straight into the window's pixels where the painter allows it, and there
// only what changed when the window keeps the field's last frame; else into a picture of the
// field's own, then that onto the window in one draw.
void paint_cells(FieldState& state, const FieldFrame& frame, ui::Rect bounds, ui::PaintContext& paint) {
  if (!state.font) return;
  if (!state.picture) state.picture = std::make_shared<FieldPicture>();
  FieldPicture& pic = *state.picture;
  const float scale = paint.scale_factor();
  place_cells(pic, state, frame, bounds, scale);
  const int left = static_cast<int>(std::floor(bounds.x * scale)), top = static_cast<int>(std::floor(bounds.y * scale));
  const QSize size(static_cast<int>(std::ceil(bounds.right() * scale)) - left,
                   static_cast<int>(std::ceil(bounds.bottom() * scale)) - top);
  // The field's own rectangle bounds its glyphs either way.
  const QRect field_area(left, top, size.width(), size.height());
  const bool in_part = paint.repaint_in_part();
  QPainter& painter = paint.painter();
  const auto direct = direct_target(painter, scale);
  if (direct) {
    const QRect area = direct->second & field_area;
    look_at_cells(pic, frame, area, paint);
    uchar* bits = direct->first->bits();
    const qsizetype stride = direct->first->bytesPerLine();
    if (in_part && pic.shown.size() == pic.looks.size()) {
      repaint_changed_cells(pic, area, bits, stride, paint);
    } else {
      if (in_part) paint.repaint(area);
      for (std::size_t i = 0; i < pic.looks.size(); ++i) blend_cell(pic, i, bits, stride, area, {});
    }
    std::swap(pic.shown, pic.looks);
    return;
  }
  if (in_part) paint.repaint(field_area);
  pic.shown.clear();
  if (pic.image.size() != size) pic.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
  pic.image.fill(Qt::transparent);
  look_at_cells(pic, frame, field_area, paint);
  for (std::size_t i = 0; i < pic.looks.size(); ++i)
    blend_cell(pic, i, pic.image.bits(), pic.image.bytesPerLine(), pic.image.rect(), -field_area.topLeft());
  pic.image.setDevicePixelRatio(scale);
  // Pixel for pixel onto the window: a smoothing hint would only send Qt down its slow path.
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QPointF(left / scale, top / scale), pic.image);
  painter.restore();
}

}  // namespace

std::pair<int, int> field_grid(float width, float height) {
  return {std::clamp(static_cast<int>(std::floor(width / 10)), 1, 64),
          std::clamp(static_cast<int>(std::floor(height / 12)), 1, 72)};
}

std::optional<FieldCell> field_cell(const FieldFrame& f, int c, int r) {
  const FieldCellBase base = cell_base(f, c, r);
  return cell_from(f, base, scan_at(f, base.y));
}

namespace {

void forget_motion(FieldState& state) {
  state.last_frame.reset();
  state.trail.reset();
  state.press->reset();
}

// The glow under the pointer, and the trail that follows it and lingers while the window is
// inactive.
void follow_pointer(FieldState& state, FieldFrame& frame, ui::Rect bounds, const FieldInputs& in, float dt, float e) {
  if (in.pointer && bounds.contains(*in.pointer)) {
    const ui::Point p{in.pointer->x - bounds.x, in.pointer->y - bounds.y};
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
}

}  // namespace

FieldStep advance_field(FieldState& state, ui::Rect bounds, const FieldInputs& in) {
  FieldStep step;
  if (bounds.width < 24 || bounds.height < 24) {
    forget_motion(state);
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
    forget_motion(state);
  } else {
    const float dt = state.last_frame && now >= *state.last_frame ? std::min(seconds(now - *state.last_frame), 0.1f) : 0.0f;
    state.last_frame = now;
    state.activity = in.window_active ? std::min(1.0f, state.activity + dt / 0.65f) : std::max(0.0f, state.activity - dt / 1.3f);
    const float e = smoothstep(state.activity);
    state.phase = std::fmod(state.phase + 2.2f * dt * e, kTwoPi);
    state.clock += dt * e;
    const ui::Point origin = bounds.origin();
    follow_pointer(state, frame, bounds, in, dt, e);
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
           if (step.frame) paint_cells(state, *step.frame, bounds, paint);
         })
      .id("ambient-game-field")
      .grow(1);
}

}  // namespace tandor::tray
