/*
 * Keeps, for a picture cut into square tiles, which tiles are opaque in every pixel, so that what
 * lies beneath them can be left out. reset sizes the grid and must come before measure, which
 * reads the painted tiles again; the queries answer from those marks without touching pixels. Each
 * query first clips its rectangles to the picture. shown and uncovered reuse marks_ and rects_ as
 * working space although they are const, so calls on one Cover must not overlap.
 */
#include "platform/ui/cover.hpp"

#include <algorithm>

namespace tandor::ui {

// Rounds up, so a partial tile at the right or bottom edge gets a cell: with tiles of 64, a width
// of 100 would need 2 columns. All tiles start as not opaque.
void Cover::reset(QSize device) {
  size_ = device;
  columns_ = (device.width() + kTile - 1) / kTile;
  rows_ = (device.height() + kTile - 1) / kTile;
  tiles_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(std::max(0, rows_)), 0);
  row_counts_.assign(static_cast<std::size_t>(std::max(0, rows_)), 0);
}

QRect Cover::tile_rect(int column, int row) const {
  return QRect(column * kTile, row * kTile, kTile, kTile) & QRect(QPoint(0, 0), size_);
}

// Returns one rectangle around the tiles that were opaque and no longer are. A picture of another
// size or format changes no marks and gives an empty rectangle.
QRect Cover::measure(const QImage& above, const QRegion& painted) {
  QRect lost;
  if (above.size() != size_ || above.format() != QImage::Format_ARGB32_Premultiplied) return lost;
  for (const QRect& r : painted) {
    const QRect in = r & QRect(QPoint(0, 0), size_);
    if (in.isEmpty()) continue;
    for (int row = in.top() / kTile; row <= in.bottom() / kTile; ++row) {
      for (int column = in.left() / kTile; column <= in.right() / kTile; ++column) {
        const QRect t = tile_rect(column, row);
        // Starting from the alpha bits alone drops the colours from the AND, and the value stays
        // 0xff000000 only while each pixel's alpha is ff: a pixel 0x80102030 leaves 0x80000000.
        // The whole tile is read even if a corner was painted, because the mark speaks for all of
        // it.
        std::uint32_t all = 0xff000000;
        for (int y = t.top(); y <= t.bottom() && all == 0xff000000; ++y) {
          const auto* line = reinterpret_cast<const std::uint32_t*>(above.constScanLine(y));
          std::uint32_t acc = 0xff000000;
          for (int x = t.left(); x <= t.right(); ++x) acc &= line[x];
          all &= acc;
        }
        std::uint8_t& cell = tiles_[static_cast<std::size_t>(row * columns_ + column)];
        const std::uint8_t now = all == 0xff000000 ? 1 : 0;
        if (cell && !now) lost |= t;
        // Adds 1, 0 or -1, so it needs the old mark and must come before the cell is overwritten.
        // A tile met again in another rectangle adds 0.
        row_counts_[static_cast<std::size_t>(row)] += now - cell;
        cell = now;
      }
    }
  }
  return lost;
}

// Each tile touched must be opaque as a whole, so the answer can be false for a rectangle whose
// own pixels are all opaque. An empty one counts as covered.
bool Cover::covers(const QRect& r) const {
  const QRect in = r & QRect(QPoint(0, 0), size_);
  if (in.isEmpty()) return true;
  for (int row = in.top() / kTile; row <= in.bottom() / kTile; ++row) {
    if (row_counts_[static_cast<std::size_t>(row)] == 0) return false;
    for (int column = in.left() / kTile; column <= in.right() / kTile; ++column) {
      if (!tile(column, row)) return false;
    }
  }
  return true;
}

// Cut to `area` exactly, where shown returns whole tiles.
QRegion Cover::uncovered(const QRect& area) const {
  return runs(area & QRect(QPoint(0, 0), size_), [this](int column, int row) { return !tile(column, row); });
}

QRegion Cover::shown(const std::vector<QRect>& rects) const {
  const QRect picture(QPoint(0, 0), size_);
  marks_.assign(tiles_.size(), 0);
  QRect bounds;
  for (const QRect& r : rects) {
    const QRect in = r & picture;
    if (in.isEmpty()) continue;
    bounds |= in;
    for (int row = in.top() / kTile; row <= in.bottom() / kTile; ++row) {
      for (int column = in.left() / kTile; column <= in.right() / kTile; ++column)
        if (!tile(column, row)) marks_[static_cast<std::size_t>(row * columns_ + column)] = 1;
    }
  }
  if (bounds.isEmpty()) return {};
  // Each rectangle's every line costs the blends that put it on screen a start of their own, as
  // much as some dozens of pixels: short gaps along a row are shown with it, covered or not.
  constexpr int kJoin = 8;
  for (int row = bounds.top() / kTile; row <= bounds.bottom() / kTile; ++row) {
    std::uint8_t* line = marks_.data() + static_cast<std::ptrdiff_t>(row) * columns_;
    int last = -1;
    for (int column = 0; column < columns_; ++column) {
      if (!line[column]) continue;
      // With the last mark at column 3, one at 12 leaves a gap of 8 and is joined, while one at 13
      // leaves 9 and stays apart.
      if (last >= 0 && column - last - 1 <= kJoin) std::fill(line + last + 1, line + column, 1);
      last = column;
    }
  }
  // Full width and whole tile rows, since the marks already say which tiles count.
  const QRect rows(QPoint(0, bounds.top() / kTile * kTile), QPoint(size_.width() - 1, bounds.bottom() / kTile * kTile + kTile - 1));
  return runs(rows & picture,
              [this](int column, int row) { return marks_[static_cast<std::size_t>(row * columns_ + column)] != 0; });
}

template <class Takes>
QRegion Cover::runs(const QRect& in, Takes takes) const {
  rects_.clear();
  if (in.isEmpty()) return {};
  // Runs of taken tiles along each tile row; a row whose runs are those of the row above makes
  // those rectangles taller, as QRegion keeps its bands.
  std::size_t band = 0;  // where the last band's rectangles start
  for (int row = in.top() / kTile; row <= in.bottom() / kTile; ++row) {
    const int top = std::max(in.top(), row * kTile), bottom = std::min(in.bottom(), row * kTile + kTile - 1);
    const std::size_t start = rects_.size();
    for (int column = in.left() / kTile; column <= in.right() / kTile;) {
      if (!takes(column, row)) {
        ++column;
        continue;
      }
      const int first = column;
      while (column <= in.right() / kTile && takes(column, row)) ++column;
      const int left = std::max(in.left(), first * kTile), right = std::min(in.right(), column * kTile - 1);
      rects_.emplace_back(QPoint(left, top), QPoint(right, bottom));
    }
    const std::size_t count = rects_.size() - start;
    // The rows must also touch: after a row with no runs, the next starts a new band even if its
    // edges are the same.
    bool same = count > 0 && count == start - band && rects_[band].bottom() + 1 == top;
    for (std::size_t i = 0; same && i < count; ++i)
      same = rects_[band + i].left() == rects_[start + i].left() && rects_[band + i].right() == rects_[start + i].right();
    if (same) {
      // The band above grows down over this row, whose own rectangles are then dropped.
      for (std::size_t i = band; i < start; ++i) rects_[i].setBottom(bottom);
      rects_.resize(start);
    } else if (count > 0) {
      band = start;
    }
  }
  QRegion region;
  // setRects needs rectangles that do not overlap, sorted by row and then from left to right, with
  // equal top and bottom within a band. The loops above produce them that way.
  region.setRects(rects_.data(), static_cast<int>(rects_.size()));
  return region;
}

// The share of `area` inside the picture that lies under opaque tiles, from 0 to 1. Edge tiles
// count with just the part inside it, so an area half over an opaque tile gives 0.5.
float Cover::hidden(const QRect& area) const {
  const QRect in = area & QRect(QPoint(0, 0), size_);
  if (in.isEmpty()) return 0;
  qint64 covered = 0;
  for (int row = in.top() / kTile; row <= in.bottom() / kTile; ++row) {
    for (int column = in.left() / kTile; column <= in.right() / kTile; ++column) {
      if (!tile(column, row)) continue;
      const QRect t = tile_rect(column, row) & in;
      covered += static_cast<qint64>(t.width()) * t.height();
    }
  }
  return static_cast<float>(covered) / (static_cast<float>(in.width()) * static_cast<float>(in.height()));
}

}  // namespace tandor::ui
