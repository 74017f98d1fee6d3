/*
 * Gives frame nodes their marks and compares two mark lists into rectangles to repaint. mark_nodes
 * carries opacity from parent to child, then hashes each node's look and records its painted box;
 * diff_marks pairs the lists by key and reports the boxes where digests differ. A call that had to
 * sort leaves its order in MarkDiff for the next one.
 */
#include "platform/ui/damage.hpp"

#include <QImage>
#include <algorithm>

#include "common/digest_feed.hpp"

namespace tandor::ui {
namespace {

// Everything a visible node's own painting depends on besides its place in the paint order and
// the opacity it is drawn at.
void feed_own_paint(DigestFeed& d, const FrameNode& n, const Style& s, std::uint64_t volatile_serial) {
  d.choice(n.element->kind());
  feed_digest(d, n.rect);
  feed_digest(d, n.clip);
  feed_paint_digest(d, s);
  switch (n.element->kind()) {
    case Element::Kind::Text:
      d.text(n.element->text_content());
      feed_paint_digest(d, n.text);
      break;
    case Element::Kind::Image:
      // A null picture adds nothing. The cache key is needed beside the address, because changed
      // pixels, or a new image at a reused address, would otherwise hash the same.
      if (const Picture& pic = n.element->picture()) {
        d.number(reinterpret_cast<std::uintptr_t>(pic.get()));
        d.number(static_cast<std::uint64_t>(pic->cacheKey()));
      }
      d.choice(n.element->fit());
      break;
    case Element::Kind::Canvas:
    case Element::Kind::Custom: d.number(volatile_serial); break;
    case Element::Kind::Box: break;
  }
}

}  // namespace

void mark_nodes(const Frame& frame, std::size_t first, std::size_t end, std::uint64_t volatile_serial,
                std::vector<PaintMark>& marks) {
  marks.resize(frame.nodes.size());
  thread_local std::vector<float> shown;
  if (shown.size() < frame.nodes.size()) shown.resize(frame.nodes.size());
  auto own_opacity = [&](std::size_t i) {
    const Style& s = frame.nodes[i].element->style_ref();
    // Zero here hides the whole subtree, as opacities multiply downwards: 0.5 inside 0.5 is drawn
    // at 0.25.
    return s.layout.display == Display::None ? 0.0f : std::max(0.0f, s.opacity);
  };
  // The opacity the first node is drawn at comes from all its ancestors.
  float above_first = 1;
  for (std::size_t p = first < frame.nodes.size() ? frame.nodes[first].parent : kNoNode; p != kNoNode;
       p = frame.nodes[p].parent) {
    above_first *= own_opacity(p);
  }
  for (std::size_t i = first; i < end; ++i) {
    const FrameNode& n = frame.nodes[i];
    const Style& s = n.element->style_ref();
    // Parents must come before their children, so that shown[n.parent] is already written by this
    // call. A later node whose parent lies before `first` takes the first node's inherited
    // opacity, which holds when both have the same parent.
    const float above = i == first || n.parent == kNoNode || n.parent < first ? above_first : shown[n.parent];
    shown[i] = above * own_opacity(i);
    PaintMark& m = marks[i];
    m.key = n.key;
    DigestFeed d;
    // The index is hashed, so a node inserted earlier changes the digest of those after it and
    // they count as damaged too.
    d.number(i);
    d.number(n.layer);
    d.real(shown[i]);
    const bool visible = shown[i] > 0 && n.extent.intersects(n.clip);
    if (!visible) {
      m.digest = d.value();
      m.box = {};
      continue;
    }
    feed_own_paint(d, n, s, volatile_serial);
    m.digest = d.value();
    m.box = own_paint_bounds(n).intersected(n.clip);
  }
}

namespace {

bool same_keys_in_order(const std::vector<PaintMark>& before, const std::vector<PaintMark>& after) {
  if (before.size() != after.size()) return false;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (before[i].key != after[i].key) return false;
  }
  return true;
}

}  // namespace

void diff_marks(const std::vector<PaintMark>& before, const std::vector<PaintMark>& after, MarkDiff& scratch,
                std::vector<Rect>& damage) {
  auto order = [](const std::vector<PaintMark>& marks, std::vector<std::size_t>& out) {
    out.resize(marks.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    // Elements with the same key (twins under one parent) pair in paint order.
    std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
      return marks[a].key != marks[b].key ? marks[a].key < marks[b].key : a < b;
    });
  };
  auto add = [&damage](const Rect& r) {
    if (r.width > 0 && r.height > 0) damage.push_back(r);
  };
  // A steady tree marks the same keys in the same paint order: pair them as they stand.
  if (same_keys_in_order(before, after)) {
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (before[i].digest != after[i].digest) {
        add(before[i].box);
        add(after[i].box);
      }
    }
    // Nothing was sorted on this path, so the next call that needs an order sorts `before` itself.
    scratch.before_sorted = false;
    return;
  }
  if (!scratch.before_sorted || scratch.before_order.size() != before.size()) order(before, scratch.before_order);
  order(after, scratch.after_order);
  std::size_t a = 0, b = 0;
  const auto& bo = scratch.before_order;
  const auto& ao = scratch.after_order;
  while (a < bo.size() || b < ao.size()) {
    // A merge of two sorted lists: with keys 2, 5 before and 5, 7 after, 2 adds its old box, 5 is
    // compared by digest, and 7 adds its new box. A surplus twin is left unpaired and adds its box
    // alone.
    if (b == ao.size() || (a < bo.size() && before[bo[a]].key < after[ao[b]].key)) {
      add(before[bo[a++]].box);
    } else if (a == bo.size() || after[ao[b]].key < before[bo[a]].key) {
      add(after[ao[b++]].box);
    } else {
      const PaintMark& x = before[bo[a++]];
      const PaintMark& y = after[ao[b++]];
      if (x.digest != y.digest) {
        // The old box needs erasing and the new one drawing, as the node may have moved.
        add(x.box);
        add(y.box);
      }
    }
  }
  // Swapping hands over the sorted order and keeps both vectors' storage.
  std::swap(scratch.before_order, scratch.after_order);
  scratch.before_sorted = true;
}

}  // namespace tandor::ui
