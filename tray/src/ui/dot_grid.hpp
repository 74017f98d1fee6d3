#pragma once
// The dithered dot frame: pixel-snapped square dots along the inside edges of a box, lit at the
// corners, with a one-shot wave that runs around the frame while a reveal plays.

#include <cstdint>
#include <optional>

#include "platform/ui/element.hpp"
#include "platform/ui/geometry.hpp"

namespace tandor::ui {
class PaintContext;
}

namespace tandor::tray {

// 620 ms: the sweep is over and only the corner glow remains.
inline constexpr std::uint32_t kSweepSettledNs = 620'000'000;

struct DotGrid {
  ui::Rect bounds;
  int columns = 0;
  int rows = 0;
  float sweep_j = 0;       // elapsed / 0.62 s
  float sweep_s = 0;       // the wave's position along the frame
  bool sweeping = false;
};

// The grid for `bounds` after `elapsed_ns` of a sweep; nothing below 12 × 12 px.
std::optional<DotGrid> dot_grid_for(ui::Rect bounds, std::uint32_t elapsed_ns);
// How lit cell (a, b) is, 0 when it is skipped; k of the dither test.
float dither_cell_level(const DotGrid& grid, int a, int b);

// A layer covering its parent that paints the frame in `colour` (0xRRGGBB).
ui::Element dot_grid_overlay(std::uint32_t colour, std::uint32_t elapsed_ns);
void paint_dot_grid(ui::Rect bounds, std::uint32_t elapsed_ns, std::uint32_t colour, ui::PaintContext& paint);
void paint_dither_cell(const DotGrid& grid, int a, int b, std::uint32_t colour, ui::PaintContext& paint);

}  // namespace tandor::tray
