/*
 * Paints a frame of small square dots, three cells deep, by ordered dithering. paint_dot_grid
 * builds one DotGrid per call and walks the border cells; dither_cell_level gives each a
 * brightness, which paint_dither_cell tests against a tiled threshold before filling a quad.
 * Nothing is kept between calls: the wave's position comes from elapsed_ns alone, so it moves only
 * if the caller repaints with a larger value.
 */
#include "tray/src/ui/dot_grid.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/painter.hpp"

namespace tandor::tray {
namespace {

constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

float square(float v) { return v * v; }

}  // namespace

std::optional<DotGrid> dot_grid_for(ui::Rect bounds, std::uint32_t elapsed_ns) {
  if (bounds.width < 12 || bounds.height < 12) return std::nullopt;
  DotGrid grid;
  grid.bounds = bounds;
  // Cells are about 3 px: a width of 100 gives 33 columns. The minimum of 6 keeps opposite
  // three-cell bands from overlapping; above 672 px the cells grow instead.
  grid.columns = std::clamp(static_cast<int>(std::round(bounds.width / 3)), 6, 224);
  grid.rows = std::clamp(static_cast<int>(std::round(bounds.height / 3)), 6, 224);
  grid.sweeping = elapsed_ns < kSweepSettledNs;
  grid.sweep_j = static_cast<float>(elapsed_ns) / 1e9f / 0.62f;
  // Runs from -18 to w + h + 136, far enough for the trailing crest to leave the far end before
  // the sweep settles.
  grid.sweep_s = (bounds.width + bounds.height + 154) * grid.sweep_j - 18;
  return grid;
}

float dither_cell_level(const DotGrid& grid, int a, int b) {
  const float w = grid.bounds.width;
  const float h = grid.bounds.height;
  const float x = (static_cast<float>(a) + 0.5f) * (w / static_cast<float>(grid.columns));
  const float y = (static_cast<float>(b) + 0.5f) * (h / static_cast<float>(grid.rows));
  const float dx = std::min(x, w - x);
  const float dy = std::min(y, h - y);
  const float d = std::min(dx, dy);
  // Besides cells 9 px or deeper, this drops those outside a 5 px arc, rounding the corner: dx =
  // dy = 1.5 gives 6.4, so it is skipped.
  if (d >= 9 || std::hypot(std::max(0.0f, 6 - dx), std::max(0.0f, 6 - dy)) > 5) return 0;
  const float corner = 0.47f * square(std::max(0.0f, 1 - (dx + dy) / 34));
  float wave = 0;
  if (grid.sweeping) {
    const float t = std::fabs(y - h / 2);
    const bool right_edge = dx < dy && x > w / 2;
    // Distance from the middle of the left edge, going both ways round to the middle of the right
    // one. For 100 × 40 the right corners are at 120 and the end at 140; both formulas agree at
    // the corners, so the wave doesn't jump.
    const float along = right_edge ? w + h - t : t + x;
    const float o = along + 3 * d - grid.sweep_s;
    wave = (1 - 0.3f * grid.sweep_j) *
           (square(std::max(0.0f, 1 - std::fabs(o) / 66)) + 0.67f * square(std::max(0.0f, 1 - std::fabs(o + 53) / 48)));
  }
  return (1 - d / 11) * (corner + wave);
}

void paint_dither_cell(const DotGrid& grid, int a, int b, std::uint32_t colour, ui::PaintContext& paint) {
  const float k = dither_cell_level(grid, a, b);
  if ((static_cast<float>(kBayer[b % 4][a % 4]) + 0.5f) / 16 > k) return;
  const float scale = paint.scale_factor();
  const float x = (static_cast<float>(a) + 0.5f) * (grid.bounds.width / static_cast<float>(grid.columns));
  const float y = (static_cast<float>(b) + 0.5f) * (grid.bounds.height / static_cast<float>(grid.rows));
  // Size and position are rounded in device pixels, then divided by scale again for the quad,
  // which keeps the dots sharp.
  const float s = std::max(1.0f, std::round((k > 0.52f ? 1.8f : 1.0f) * scale));
  const float left = std::round((grid.bounds.x + x) * scale - s / 2);
  const float top = std::round((grid.bounds.y + y) * scale - s / 2);
  const float alpha = std::clamp(0.77f * k + 0.16f, 0.0f, 0.84f);
  paint.fill_quad({left / scale, top / scale, s / scale, s / scale}, ui::Color::rgb(colour, alpha));
}

void paint_dot_grid(ui::Rect bounds, std::uint32_t elapsed_ns, std::uint32_t colour, ui::PaintContext& paint) {
  const auto grid = dot_grid_for(bounds, elapsed_ns);
  if (!grid) return;
  const int c = grid->columns;
  const int r = grid->rows;
  const bool column_passes = std::round(bounds.height / 3) >= 7;
  // The side columns leave out the top and bottom three rows, so no translucent cell is painted
  // twice.
  for (int k = 0; k < 3; ++k) {
    for (int a = 0; a < c; ++a) {
      paint_dither_cell(*grid, a, k, colour, paint);
      paint_dither_cell(*grid, a, r - 1 - k, colour, paint);
    }
    if (!column_passes) continue;
    for (int b = 3; b <= r - 4; ++b) {
      paint_dither_cell(*grid, k, b, colour, paint);
      paint_dither_cell(*grid, c - 1 - k, b, colour, paint);
    }
  }
}

ui::Element dot_grid_overlay(std::uint32_t colour, std::uint32_t elapsed_ns) {
  return ui::canvas([colour, elapsed_ns](ui::Rect bounds, ui::PaintContext& paint) {
           paint_dot_grid(bounds, elapsed_ns, colour, paint);
         })
      .absolute()
      .inset(0);
}

}  // namespace tandor::tray
