#pragma once
// How soft an edge is along one row of brightness values.

#include <algorithm>
#include <vector>

namespace tandor::engine::testing {

// The longest run of pixels between the background and the ink along one row: the width of the
// softest edge there.
inline int widest_edge(const std::vector<int>& row) {
  const auto [low, high] = std::minmax_element(row.begin(), row.end());
  const int range = *high - *low;
  int widest = 0;
  int run = 0;
  for (int v : row) {
    const bool between = v > *low + range / 5 && v < *high - range / 5;
    run = between ? run + 1 : 0;
    widest = std::max(widest, run);
  }
  return widest;
}

}  // namespace tandor::engine::testing
