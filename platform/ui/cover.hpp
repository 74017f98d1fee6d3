#pragma once
// Where the picture above the live element is wholly opaque, in tiles of device pixels: what the
// live element paints there cannot show. Read from the pixels themselves, so it is exact for any
// content; a tile with one pixel short of opaque (an edge, a rounded corner, a translucent group)
// is not covered.

#include <QImage>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <vector>

namespace tandor::ui {

class Cover {
 public:
  static constexpr int kTile = 8;

  // Nothing covered, for a picture of this size.
  void reset(QSize device);
  // Reads again the tiles that `painted` touches from `above`, the picture they were painted
  // into. Returns the box around the tiles that were covered and are no longer: what the live
  // element left there is stale.
  QRect measure(const QImage& above, const QRegion& painted);
  // Whether every pixel of `r` inside the picture is covered.
  bool covers(const QRect& r) const;
  // `area` without its covered tiles, as rectangles of whole tile rows merged downwards.
  QRegion uncovered(const QRect& area) const;
  // The tiles that `rects` touch and that are not covered, as rectangles the same way.
  QRegion shown(const std::vector<QRect>& rects) const;
  // The share of `area`'s pixels that lie in covered tiles.
  float hidden(const QRect& area) const;

 private:
  bool tile(int column, int row) const { return tiles_[static_cast<std::size_t>(row * columns_ + column)] != 0; }
  QRect tile_rect(int column, int row) const;
  template <class Takes>
  QRegion runs(const QRect& in, Takes takes) const;

  QSize size_;
  int columns_ = 0, rows_ = 0;
  std::vector<std::uint8_t> tiles_;
  std::vector<int> row_counts_;  // covered tiles in each row: most asks meet a row without any
  mutable std::vector<QRect> rects_;  // scratch for `uncovered` and `shown`
  mutable std::vector<std::uint8_t> marks_;  // scratch for `shown`
};

}  // namespace tandor::ui
