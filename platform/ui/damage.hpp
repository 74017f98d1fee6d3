#pragma once
// What changed on screen between two frames. Each node of a frame gets a mark: a digest of
// everything its own painting depends on (its place in the paint order, box, clip, look, the
// opacity it is drawn at, its text or picture) and the box it paints into. Comparing the marks
// of two frames by element key gives the rectangles to paint again.

#include <cstdint>
#include <vector>

#include "platform/ui/frame.hpp"

namespace tandor::ui {

struct PaintMark {
  ElementKey key = 0;
  std::uint64_t digest = 0;
  Rect box;  // what the node itself paints, clipped; empty when it paints nothing
};

// Marks for nodes [first, end) of `frame` into `marks` (indexed as the nodes). `volatile_serial`
// goes into the digest of canvas and custom elements, whose painting is their own: a new serial
// counts them as changed.
void mark_nodes(const Frame& frame, std::size_t first, std::size_t end, std::uint64_t volatile_serial,
                std::vector<PaintMark>& marks);

// Boxes that differ between two frames' marks (a node in one only counts with its box).
// `scratch` keeps its storage between calls, and the order of `after` by key: marks whose keys
// are those of the last call's `after` (the next frame's `before`) are not sorted again.
struct MarkDiff {
  std::vector<std::size_t> before_order, after_order;
  bool before_sorted = false;
};
void diff_marks(const std::vector<PaintMark>& before, const std::vector<PaintMark>& after, MarkDiff& scratch,
                std::vector<Rect>& damage);

}  // namespace tandor::ui
