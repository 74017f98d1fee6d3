#pragma once
// The ambient game field: a decoration of faint accent punctuation in a monospaced font, with two
// ring-shaped interference waves, a scan band, sparkles, a pointer glow with a lagging trail, a
// ripple from each click, and two game-controller symbols. Lively while the window is active; it
// dims and slows to a standstill when the window is not, and stands still when the desktop's
// animations are off.

#include <QRawFont>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "common/clock.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/geometry.hpp"

namespace tandor::ui {
class Window;
}

namespace tandor::tray {

using FieldPress = std::optional<std::pair<ui::Point, Clock::MonotonicTime>>;

// What painting keeps from frame to frame: the grid's fixed terms and the glyphs as pictures.
struct FieldPicture;

struct FieldState {
  std::shared_ptr<const QRawFont> font;               // the shaped run's font
  std::array<std::optional<quint32>, 128> glyphs{};   // glyph per ASCII code
  std::optional<Clock::MonotonicTime> last_frame;
  bool animations_allowed = true;
  std::optional<Clock::MonotonicTime> last_setting_read;
  std::shared_ptr<bool> frame_pending = std::make_shared<bool>(false);
  std::shared_ptr<FieldPress> press = std::make_shared<FieldPress>();
  std::optional<ui::Point> trail;  // element-local
  float phase = 0;
  float activity = 0;
  float clock = 0;
  std::shared_ptr<FieldPicture> picture;
};

// What one frame draws, decided from the state: every dynamic term is scaled by `e`.
struct FieldFrame {
  float width = 0;
  float height = 0;
  int columns = 1;
  int rows = 1;
  float e = 0;
  float phase = 0;
  float clock = 0;
  std::optional<ui::Point> glow;   // the pointer, element-local
  std::optional<ui::Point> trail;
  std::optional<ui::Point> ripple_centre;
  float ripple_progress = 0;
};

struct FieldCell {
  char glyph;
  bool highlight;  // #FFBB69, else the accent #FF5A1F
  float alpha;
};

// The grid of a field of this size: 10 × 12 px cells, at most 64 × 72.
std::pair<int, int> field_grid(float width, float height);
// The cell's glyph and colour, or nothing below the draw threshold.
std::optional<FieldCell> field_cell(const FieldFrame& frame, int column, int row);

// What the frame needs of the window.
struct FieldInputs {
  Clock::MonotonicTime now;
  bool window_active = false;
  std::optional<ui::Point> pointer;  // window coordinates, when the pointer is over the window
  // Reads the desktop's animation switch (at most every 2 s).
  bool (*read_animation_setting)() = nullptr;
};

// One frame's state change. Returns the frame to draw, or nothing below 24 × 24 px. Sets
// `wants_ticker` when the field is awake or fading and `listens` when clicks make ripples.
struct FieldStep {
  std::optional<FieldFrame> frame;
  bool wants_ticker = false;
  bool listens = false;
};
FieldStep advance_field(FieldState& state, ui::Rect bounds, const FieldInputs& in);

// The element (id "ambient-game-field", grows to fill its parent).
ui::Element ambient_game_field(bool window_active);

}  // namespace tandor::tray
