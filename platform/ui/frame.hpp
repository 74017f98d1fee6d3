#pragma once
// One frame: the element tree flattened in preorder (the paint order, top layers aside), with
// looks and animations applied, laid out, and placed in window coordinates. Input between frames
// is routed over the last one.
// A frame outlives the view's call that built it: while only animations run, the same tree is
// styled and laid out again instead of being built anew.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/clock.hpp"
#include "platform/ui/animation.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/element_key.hpp"
#include "platform/ui/element_states.hpp"
#include "platform/ui/flex.hpp"
#include "platform/ui/layout_memo.hpp"
#include "platform/ui/text_cache.hpp"

namespace tandor::ui {

inline constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

struct FrameNode {
  Element* element = nullptr;  // in the frame's tree
  std::size_t parent = kNoNode;
  std::vector<std::size_t> children;
  std::size_t end = 0;  // one past the node's last descendant
  // Stable across frames: the path of element ids, with child positions for elements without.
  ElementKey key = 0;
  ResolvedText text;
  // Where the element's own style (before looks and animations) is kept, for a frame styled
  // again: an index into `Frame::own_styles`, or kNoNode for elements without looks.
  std::size_t own_style = kNoNode;
  Rect rect;    // border box, window coordinates
  Rect clip;    // where the ancestors let it show
  Rect extent;  // what the subtree paints, shadows included
  std::optional<ScrollHandle> scroll;
  std::optional<FocusHandle> focus;
  // Only these take part in hit testing; plain decoration lets the pointer through.
  bool interactive = false;
  // 0, or one past the place in `Frame::top_layers` of the innermost top layer holding the node.
  std::size_t layer = 0;

  const Element::Extras* extras() const { return element->extras_or_null(); }
  bool starts_layer() const {
    const Element::Extras* x = extras();
    return x && x->top_layer;
  }
};

// What decides the looks of this frame, as input left it.
struct Interaction {
  std::unordered_set<ElementKey> hovered;  // node keys under the pointer, with their ancestors
  std::unordered_set<ElementKey> pressed;
  std::unordered_set<std::string> hovered_groups;
  std::unordered_set<std::string> pressed_groups;
  std::optional<FocusHandle> focused;
  const DragPayload* drag = nullptr;
};

struct FrameInputs {
  const Interaction& interaction;
  AnimationStore& animations;
  ElementStates& states;
  TextCache& text;
  Clock::MonotonicTime now;
  std::uint64_t frame;
  Size viewport;
  Point origin;  // where the root's top-left goes (a drag preview sits at the pointer)
};

// A subtree the view built under a key (Element::keep_as), which the next tree may take over.
struct KeptSubtree {
  std::uint64_t hash = 0;  // of the key
  std::size_t node = 0;
  bool taken = false;
};

struct Frame {
  std::unique_ptr<Element> tree;  // the view's elements, in place
  std::vector<FrameNode> nodes;   // preorder; the root is node 0
  // The last layout's inputs (kept until the next layout, which compares itself with them),
  // its boxes, and what the next layout starts from.
  std::vector<LayoutNode> layout_input;
  std::vector<LayoutBox> layout_output;
  LayoutMemo layout_memo;
  std::vector<Style> own_styles;
  std::vector<std::size_t> styled;    // the nodes with looks or animations, in preorder
  std::vector<std::size_t> animated;  // those whose animations still run, but for these:
  // Nodes whose animations only fade them, wholly hidden by the clip around them: they paint
  // nothing whatever their opacity, so they keep the style they last got until a layout that
  // shows them (or a new tree) styles them again.
  std::vector<std::size_t> out_of_sight;
  bool animating = false;       // an animation runs where it may show
  bool every_refresh = false;   // one that changes on every refresh
  std::optional<Clock::MonotonicTime> next_animation;  // when a paced animation next changes
  // The nodes that start a top layer, in preorder, which is the order they are painted in after
  // the rest of the tree; one inside another is painted after it.
  std::vector<std::size_t> top_layers;
  // In preorder; one inside another is not listed, as it goes with the outer one.
  std::vector<KeptSubtree> kept;
  std::size_t kept_cursor = 0;  // where the next search starts: trees keep their order

  // Claims the kept subtree built under `key`, once per frame; kNoNode when there is none.
  std::size_t take_kept(std::string_view key);

  // Whether node `a` is painted before node `b`: the tree's order, top layers last.
  bool painted_before(std::size_t a, std::size_t b) const {
    return nodes[a].layer != nodes[b].layer ? nodes[a].layer < nodes[b].layer : a < b;
  }
  // Innermost first: the topmost interactive node under `p` and its ancestors.
  std::vector<std::size_t> hit_path(Point p) const;
  std::vector<std::size_t> ancestors_of(std::size_t node) const;
  std::size_t find(std::string_view element_id) const;
};

// What a node paints itself (its box, its shadows, its text's ink), before any clip.
Rect own_paint_bounds(const FrameNode& node);

// The node's box inside its border and padding: where its text is laid out.
Rect content_box(const FrameNode& node);

// `recycled`, the frame before, lends its storage: a long list is not allocated afresh each frame.
// Its kept subtrees that `root` stands for (Element::kept_from) move into the new tree, with
// their own styles back, as the view built them.
Frame build_frame(Element root, const FrameInputs& in, Frame recycled = {});

// Applies the animations that still run again to a frame whose tree has not changed, from each
// element's own style, and lays the frame out again when that moved something; what waited out
// of sight and now shows is styled too. Returns whether anything moved; `restyled` gets the
// nodes styled again.
bool restyle_frame(Frame& frame, const FrameInputs& in, std::vector<std::size_t>& restyled);

}  // namespace tandor::ui
