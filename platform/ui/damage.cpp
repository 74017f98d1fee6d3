#include "platform/ui/damage.hpp"

#include <QImage>
#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>

namespace tandor::ui {
namespace {

class Digest {
 public:
  void add(std::uint64_t v) {
    h_ = (h_ ^ v) * 0x9e3779b97f4a7c15ULL;
    h_ ^= h_ >> 29;
  }
  void add(float v) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
  void add(const Rect& r) {
    add(r.x);
    add(r.y);
    add(r.width);
    add(r.height);
  }
  void add(const Color& c) {
    add(c.r);
    add(c.g);
    add(c.b);
    add(c.a);
  }
  void add(const Edges& e) {
    add(e.top);
    add(e.right);
    add(e.bottom);
    add(e.left);
  }
  void add(std::string_view s) { add(static_cast<std::uint64_t>(std::hash<std::string_view>{}(s))); }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 1469598103934665603ULL;
};

void add_fill(Digest& d, const Fill& f) {
  d.add(static_cast<std::uint64_t>(f.index()));
  if (const Color* c = std::get_if<Color>(&f)) d.add(*c);
  if (const LinearGradient* g = std::get_if<LinearGradient>(&f)) {
    d.add(g->angle_deg);
    d.add(g->from);
    d.add(g->from_stop);
    d.add(g->to);
    d.add(g->to_stop);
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
    const float above = i == first || n.parent == kNoNode || n.parent < first ? above_first : shown[n.parent];
    shown[i] = above * own_opacity(i);
    PaintMark& m = marks[i];
    m.key = n.key;
    Digest d;
    d.add(static_cast<std::uint64_t>(i));
    d.add(shown[i]);
    const bool visible = shown[i] > 0 && n.extent.intersects(n.clip);
    if (!visible) {
      m.digest = d.value();
      m.box = {};
      continue;
    }
    d.add(static_cast<std::uint64_t>(n.element->kind()));
    d.add(n.rect);
    d.add(n.clip);
    add_fill(d, s.background);
    d.add(s.border_color);
    d.add(s.layout.border);
    d.add(s.layout.padding);
    d.add(s.radius.top_left);
    d.add(s.radius.top_right);
    d.add(s.radius.bottom_right);
    d.add(s.radius.bottom_left);
    for (const Shadow& sh : s.shadows) {
      d.add(sh.color);
      d.add(sh.offset_x);
      d.add(sh.offset_y);
      d.add(sh.blur);
      d.add(sh.spread);
    }
    switch (n.element->kind()) {
      case Element::Kind::Text:
        d.add(std::string_view(n.element->text_content()));
        d.add(n.text.family);
        d.add(n.text.size);
        d.add(static_cast<std::uint64_t>(n.text.weight));
        d.add(n.text.color);
        d.add(static_cast<std::uint64_t>(n.text.align) << 8 | static_cast<std::uint64_t>(n.text.mode));
        break;
      case Element::Kind::Image:
        if (const Picture& pic = n.element->picture()) {
          d.add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pic.get())));
          d.add(static_cast<std::uint64_t>(pic->cacheKey()));
        }
        d.add(static_cast<std::uint64_t>(n.element->fit()));
        break;
      case Element::Kind::Canvas:
      case Element::Kind::Custom: d.add(volatile_serial); break;
      case Element::Kind::Box: break;
    }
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
    scratch.before_sorted = false;
    return;
  }
  if (!scratch.before_sorted || scratch.before_order.size() != before.size()) order(before, scratch.before_order);
  order(after, scratch.after_order);
  std::size_t a = 0, b = 0;
  const auto& bo = scratch.before_order;
  const auto& ao = scratch.after_order;
  while (a < bo.size() || b < ao.size()) {
    if (b == ao.size() || (a < bo.size() && before[bo[a]].key < after[ao[b]].key)) {
      add(before[bo[a++]].box);
    } else if (a == bo.size() || after[ao[b]].key < before[bo[a]].key) {
      add(after[ao[b++]].box);
    } else {
      const PaintMark& x = before[bo[a++]];
      const PaintMark& y = after[ao[b++]];
      if (x.digest != y.digest) {
        add(x.box);
        add(y.box);
      }
    }
  }
  std::swap(scratch.before_order, scratch.after_order);
  scratch.before_sorted = true;
}

}  // namespace tandor::ui
