/*
 * Turns an element tree into a frame that can be painted and hit-tested, and styles it again while
 * animations run. build_frame moves kept subtrees over from the last frame, then flattens the tree
 * in preorder, applying looks and animations, lays it out, places it in window coordinates and
 * works out what each subtree paints. restyle_frame goes back to the stored own styles of the
 * animated nodes and repeats only the later steps that their changes call for. Preorder carries
 * the passes: going forward meets parents before children, going backward meets children first.
 * The frame's vectors are the state shared by these steps, and their storage and last layout pass
 * from one frame to the next.
 */
#include "platform/ui/frame.hpp"

#include <QImage>
#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/ui/flex.hpp"
#include "platform/ui/focus.hpp"

namespace tandor::ui {
namespace {

// Large but finite: an unbounded rectangle made of infinities would give NaN when its right edge
// is worked out as x + width.
constexpr float kHuge = 1e9f;
const Rect kEverywhere{-kHuge, -kHuge, 2 * kHuge, 2 * kHuge};

// An empty rectangle still counts by its position, so uniting with one can stretch the result.
Rect unite(const Rect& a, const Rect& b) {
  float l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

ResolvedText inherit_text(const ResolvedText& parent, const TextStyle& own) {
  ResolvedText t = parent;
  if (own.family) t.family = *own.family;
  if (own.size) t.size = *own.size;
  if (own.weight) t.weight = *own.weight;
  if (own.color) t.color = *own.color;
  if (own.align) t.align = *own.align;
  if (own.mode) t.mode = *own.mode;
  return t;
}

// A text inside a truncated box is cut where the box ends, as if truncated itself: like the
// box it may shrink below its natural width, so that its "…" falls inside.
void cut_inside_truncated_box(Element& e, const ResolvedText& parent) {
  // Only a text without a mode of its own is cut; one that sets its mode keeps its overflow.
  Style& s = e.style_ref();
  if (e.kind() == Element::Kind::Text && !s.text.mode && parent.mode == TextMode::Ellipsis) {
    s.layout.overflow_x = Overflow::Hidden;
  }
}

// Reads the style as looks left it, so a look that sets a cursor makes the node interactive. It
// has to be asked again after each restyling.
bool is_interactive(const FrameNode& n) {
  const Element::Extras* x = n.extras();
  if (n.element->style_ref().cursor || !n.element->group_name().empty()) return true;
  if (n.element->style_ref().layout.overflow_y == Overflow::Scroll ||
      n.element->style_ref().layout.overflow_x == Overflow::Scroll) {
    return true;
  }
  if (!x) return false;
  // A top layer takes the pointer over its box: nothing under it hears a press there.
  if (x->top_layer) return true;
  return !x->hover_looks.empty() || !x->pressed_looks.empty() || !x->focus_looks.empty() ||
         !x->drag_over_looks.empty() || !x->click.empty() || !x->mouse_down.empty() || !x->key_down.empty() ||
         !x->hover.empty() || !x->drop.empty() || x->drag_source || x->focus || x->tab_index || x->drag_area;
}

// Must cover each kind of look that apply_looks applies. Those change the element's style in
// place, and only nodes that pass this test have their own style saved to go back to.
bool has_looks(const Element::Extras* x) {
  return x && (!x->focus_looks.empty() || !x->hover_looks.empty() || !x->pressed_looks.empty() ||
               !x->group_hover_looks.empty() || !x->group_pressed_looks.empty() || !x->drag_over_looks.empty() ||
               !x->animations.empty());
}

// Works in place on one frame, for one call. A build needs start, then flatten from the root, then
// finish; a restyle needs only restyle, on a frame that was built before.
class Builder {
 public:
  Builder(Frame& frame, const FrameInputs& in) : frame_(frame), in_(in) {}

  // `count` must be the number of elements flatten will visit: flatten fills slots without growing
  // the vector, and holds references into it while it recurses. The last layout's inputs, boxes
  // and memo are left alone here, because layout compares the new tree with them.
  void start(std::size_t count) {
    // Nodes keep their child lists' storage from frame to frame.
    frame_.nodes.resize(count);
    next_ = 0;
    frame_.own_styles.clear();
    frame_.styled.clear();
    frame_.animated.clear();
    frame_.out_of_sight.clear();
    frame_.animating = false;
    frame_.every_refresh = false;
    frame_.next_animation.reset();
    frame_.kept.clear();
    frame_.kept_cursor = 0;
    frame_.top_layers.clear();
  }

  void flatten(Element& e, std::size_t parent, ElementKey key, const ResolvedText& parent_text) {
    // The slot is taken before the children take theirs, which is what makes the order preorder.
    std::size_t index = next_++;
    {
      FrameNode& n = frame_.nodes[index];
      std::vector<std::size_t> kept = std::move(n.children);
      kept.clear();
      n = FrameNode{};
      n.children = std::move(kept);
      n.element = &e;
      n.parent = parent;
      n.key = key;
      // The layer number is one past the position in `top_layers`: the first top layer gets 1, and
      // its descendants take 1 from their parents unless they start a layer themselves.
      if (n.starts_layer()) {
        frame_.top_layers.push_back(index);
        n.layer = frame_.top_layers.size();
      } else if (parent != kNoNode) {
        n.layer = frame_.nodes[parent].layer;
      }
      // Handles come before looks, since focus looks are chosen by comparing the node's focus
      // handle with the focused one.
      attach_handles(n);
      // Done before the own style is saved, so that the cut is still there when a restyle or a
      // kept subtree goes back to that style.
      cut_inside_truncated_box(e, parent_text);
      if (has_looks(n.extras())) {
        n.own_style = frame_.own_styles.size();
        frame_.own_styles.push_back(e.style_ref());
        frame_.styled.push_back(index);
      }
      apply_looks(n, index);
      // Taken after looks, so a text property set by a look or an animation reaches the
      // descendants too.
      n.text = inherit_text(parent_text, e.style_ref().text);
      n.interactive = is_interactive(n);
    }
    if (parent != kNoNode) frame_.nodes[parent].children.push_back(index);
    const bool inside_kept = inside_kept_;
    // Only the outermost keyed subtree is listed. The flag is put back after the children, so that
    // later siblings can be listed again.
    if (const Element::Extras* x = e.extras_or_null(); x && !x->keep_key.empty() && !inside_kept_) {
      frame_.kept.push_back({std::hash<std::string_view>{}(x->keep_key), index, false});
      inside_kept_ = true;
    }
    std::vector<Element>& kids = e.child_list();
    for (std::size_t c = 0; c < kids.size(); ++c) {
      const std::string& id = kids[c].element_id();
      ElementKey parent_key = frame_.nodes[index].key;
      // A child with an id keeps its key when its siblings change places; one without is keyed by
      // position, so inserting a sibling before it gives it another key, and with it other stored
      // handles and animation progress.
      ElementKey child_key = id.empty() ? key_of_index(parent_key, c) : key_of(parent_key, id);
      flatten(kids[c], index, child_key, frame_.nodes[index].text);
    }
    inside_kept_ = inside_kept;
    // By now the whole subtree has taken its slots: node 4 with three descendants in slots 5 to 7
    // ends at 8.
    frame_.nodes[index].end = next_;
  }

  // The order matters: extents need the placed boxes and clips, and setting nodes aside needs the
  // extents.
  void finish() {
    place(layout());
    compute_extents();
    set_aside_out_of_sight();
  }

  // Only running animations change a tree between builds: looks follow input, which asks the
  // view again.
  bool restyle(std::vector<std::size_t>& restyled) {
    restyled.clear();
    // Takes the list of animated nodes and leaves the frame's own empty; apply_looks fills it
    // again with those still running. The pace fields are reset for the same reason.
    std::swap(restyled, frame_.animated);
    frame_.animating = false;
    frame_.every_refresh = false;
    frame_.next_animation.reset();
    bool moved = false, shadows = false;
    for (std::size_t i : restyled) restyle_node(i, moved, shadows);
    // Without a change of layout style the boxes stand, and layout and placing are skipped.
    if (moved) {
      place(layout());
    }
    if (moved || shadows) {
      compute_extents();
      // What the new boxes show has its value of now at once, as a new tree would give it.
      // Fading is all it does, so nothing moves again.
      std::size_t waiting = 0;
      // Compacts the list while reading it: nodes still hidden are kept at the front, and
      // `waiting` never passes the one being read.
      for (std::size_t i : frame_.out_of_sight) {
        if (in_sight(frame_.nodes[i])) {
          restyle_node(i, moved, shadows);
          restyled.push_back(i);
        } else {
          frame_.out_of_sight[waiting++] = i;
        }
      }
      frame_.out_of_sight.resize(waiting);
      // Comes after the resize, because it appends to the same list the nodes that the new boxes
      // have hidden.
      set_aside_out_of_sight();
    }
    return moved;
  }

 private:
  void restyle_node(std::size_t i, bool& moved, bool& shadows) {
    FrameNode& n = frame_.nodes[i];
    Style& s = n.element->style_ref();
    const TextStyle text_before = s.text;
    const bool had_shadows = !s.shadows.empty();
    // Starts from the own style each time, so that animation steps do not pile up on the result of
    // the last one.
    s = frame_.own_styles[n.own_style];
    apply_looks(n, i);
    n.interactive = is_interactive(n);
    // Compared with what the solver was last given, not with the style just replaced.
    if (!(s.layout == frame_.layout_input[i].style)) moved = true;
    // Shadows before or after both count: one that vanished shrinks the extent just as a new one
    // grows it.
    if (had_shadows || !s.shadows.empty()) shadows = true;
    if (!same_text(text_before, s.text)) {
      // The subtree inherits it; parents come before children.
      for (std::size_t k = i; k < n.end; ++k) {
        FrameNode& d = frame_.nodes[k];
        d.text = inherit_text(d.parent == kNoNode ? ResolvedText{} : frame_.nodes[d.parent].text, d.element->style_ref().text);
      }
    }
  }

  // As the painter skips a subtree: nothing it paints, shadows included, gets past the clip.
  static bool in_sight(const FrameNode& n) { return n.extent.intersects(n.clip); }

  // An animation that changes more than opacity could move the node back into sight, so a node
  // with even one such is not set aside.
  static bool fades_only(const FrameNode& n) {
    const Element::Extras* x = n.extras();
    return x && std::all_of(x->animations.begin(), x->animations.end(), [](const auto& a) { return a.opacity_only; });
  }

  // Moves the animated nodes that only fade where nothing of them shows out of the frames'
  // way; their pace no longer counts. Their looks stay as applied: those change only with a new
  // tree.
  void set_aside_out_of_sight() {
    std::size_t running = 0;
    for (std::size_t i : frame_.animated) {
      const FrameNode& n = frame_.nodes[i];
      if (!in_sight(n) && fades_only(n))
        frame_.out_of_sight.push_back(i);
      else
        frame_.animated[running++] = i;
    }
    // Nothing was set aside, so the pace already counted still holds.
    if (running == frame_.animated.size()) return;
    frame_.animated.resize(running);
    frame_.animating = running > 0;
    frame_.every_refresh = false;
    frame_.next_animation.reset();
    // Counts the pace again from the remaining nodes alone. The null style means nothing is
    // applied a second time.
    for (std::size_t i : frame_.animated) animate(frame_.nodes[i], nullptr);
  }

  // A handle given by the view comes first. Otherwise one is made when the slot for this node's
  // key is empty and found there again later, so that focus and scroll position can carry over
  // between frames. The two suffixes keep a node's focus and scroll slots apart.
  void attach_handles(FrameNode& n) {
    const Element::Extras* x = n.extras();
    const LayoutStyle& l = n.element->style_ref().layout;
    if (x && x->focus) {
      n.focus = x->focus;
    } else if (x && x->tab_index) {
      std::any& slot = in_.states.get(key_of(n.key, "#focus"), in_.frame);
      if (!slot.has_value()) slot = FocusHandle();
      n.focus = std::any_cast<FocusHandle>(slot);
    }
    if (l.overflow_x == Overflow::Scroll || l.overflow_y == Overflow::Scroll) {
      if (x && x->scroll) {
        n.scroll = x->scroll;
      } else {
        std::any& slot = in_.states.get(key_of(n.key, "#scroll"), in_.frame);
        if (!slot.has_value()) slot = ScrollHandle();
        n.scroll = std::any_cast<ScrollHandle>(slot);
      }
    }
  }

  // Decides whether descendants inherit again. A property added to inherit_text has to be compared
  // here too, or its animation would not reach the subtree.
  static bool same_text(const TextStyle& a, const TextStyle& b) {
    return a.family == b.family && a.size == b.size && a.weight == b.weight && a.color == b.color && a.align == b.align &&
           a.mode == b.mode;
  }

  // The order of the steps is the precedence, as each look may overwrite what earlier ones set:
  // focus, hover, group hover, pressed, group pressed, drag over, and animations last.
  void apply_looks(FrameNode& n, std::size_t index) {
    Element::Extras* x = n.element->extras_or_null();
    if (!x) return;
    Style& s = n.element->style_ref();
    const Interaction& ia = in_.interaction;
    bool hovered = ia.hovered.contains(n.key);
    bool pressed = ia.pressed.contains(n.key);
    if (n.focus && ia.focused && *ia.focused == *n.focus) {
      for (const Look& l : x->focus_looks) l(s);
    }
    if (hovered) {
      for (const Look& l : x->hover_looks) l(s);
    }
    for (const auto& [group, l] : x->group_hover_looks) {
      if (ia.hovered_groups.contains(group)) l(s);
    }
    if (pressed) {
      for (const Look& l : x->pressed_looks) l(s);
    }
    for (const auto& [group, l] : x->group_pressed_looks) {
      if (ia.pressed_groups.contains(group)) l(s);
    }
    if (ia.drag && hovered) {
      // Needs both the pointer over the node and a dragged payload of the type the look was made
      // for.
      for (const auto& look : x->drag_over_looks) {
        if (look.type == ia.drag->type) look.apply(s, ia.drag->value.get());
      }
    }
    if (animate(n, &s)) {
      frame_.animating = true;
      frame_.animated.push_back(index);
    }
  }

  // The node's animations as of now, applied to `s` when given, with their pace counted in the
  // frame's. Returns whether one still runs.
  bool animate(const FrameNode& n, Style* s) {
    bool running = false, paced = false;
    for (const Element::Extras::Animated& a : n.extras()->animations) {
      AnimationProgress p = in_.animations.progress(key_of(key_of(n.key, "@"), a.animation.id), a.animation, in_.now, in_.frame);
      if (s) a.step(*s, p.t);
      running = running || p.running;
      if (p.next) {
        paced = true;
        // Keeps the earliest time over all the animations counted, so the frame is not late for
        // the soonest change.
        if (!frame_.next_animation || *p.next < *frame_.next_animation) frame_.next_animation = p.next;
      }
    }
    if (running) frame_.every_refresh = true;
    return running || paced;
  }

  // Tries the cheapest answer first: the memo finds the whole tree unchanged, then the nodes are
  // matched with the last inputs one by one, and only then does the solver run.
  const std::vector<LayoutBox>& layout() {
    std::vector<LayoutNode>& inputs = frame_.layout_input;
    LayoutMemo& memo = frame_.layout_memo;
    const std::size_t count = frame_.nodes.size();
    if (frame_.layout_output.size() == count && memo.stands_whole(frame_.nodes, inputs, in_.viewport)) {
      memo.take_keys(frame_.nodes);
      return frame_.layout_output;
    }
    const std::vector<std::size_t>& last = memo.match_last(frame_.nodes, inputs);
    // The whole tree lays out as the last one did, in the same viewport: its boxes stand.
    if (count > 0 && last[0] == 0 && memo.last_viewport() == in_.viewport && frame_.layout_output.size() == count &&
        inputs.size() == count) {
      memo.remember(frame_.nodes, in_.viewport);
      return frame_.layout_output;
    }
    // Has to follow match_last, which compares with the old inputs that this overwrites.
    fill_layout_input(last);
    solve_layout(inputs, 0, in_.viewport, frame_.layout_output, &memo.solver_memory());
    // Takes back the child lists lent to the solver; until then the nodes have none, and
    // update_scroll needs them to find an item.
    for (std::size_t i = 0; i < count; ++i) frame_.nodes[i].children = std::move(inputs[i].children);
    memo.remember(frame_.nodes, in_.viewport);
    return frame_.layout_output;
  }

  // The solver's input for each node; the child lists are lent to it for the layout.
  void fill_layout_input(const std::vector<std::size_t>& last) {
    std::vector<LayoutNode>& inputs = frame_.layout_input;
    inputs.resize(frame_.nodes.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      FrameNode& n = frame_.nodes[i];
      inputs[i].style = n.element->style_ref().layout;
      inputs[i].children = std::move(n.children);
      inputs[i].previous = last[i];
      // The inputs are reused from the last layout, so a measure left by another element must be
      // cleared.
      inputs[i].measure = nullptr;
      if (n.element->kind() == Element::Kind::Text) {
        // Two pointers keep the function within its small-object storage: no allocation.
        TextCache* cache = &in_.text;
        const FrameNode* node = &n;
        // The function points into the frame's nodes and at the text cache, so it may be called
        // only while both stay where they are.
        inputs[i].measure = [cache, node](std::optional<float> width) {
          return cache->measure(node->text, node->element->text_content(), width);
        };
      } else if (n.element->kind() == Element::Kind::Image) {
        Size natural;
        if (const Picture& pic = n.element->picture()) {
          // Device pixels become logical ones: 200 pixels at a ratio of 2 measure 100.
          qreal dpr = pic->devicePixelRatio();
          natural = {static_cast<float>(pic->width() / dpr), static_cast<float>(pic->height() / dpr)};
        }
        inputs[i].measure = [natural](std::optional<float>) { return natural; };
      }
    }
  }

  // Borders wider than the box give a size of zero, not a negative one.
  static Rect padding_box(const FrameNode& n) {
    const Edges& b = n.element->style_ref().layout.border;
    return {n.rect.x + b.left, n.rect.y + b.top, std::max(0.0f, n.rect.width - b.horizontal()),
            std::max(0.0f, n.rect.height - b.vertical())};
  }

  // The clip a node puts on its children, per axis.
  static Rect child_clip(const FrameNode& n) {
    const LayoutStyle& l = n.element->style_ref().layout;
    Rect pad = padding_box(n);
    Rect clip = n.clip;
    // Only the clipped axis is narrowed; the huge span on the other leaves the inherited clip as
    // it was.
    if (l.overflow_x != Overflow::Visible) clip = clip.intersected({pad.x, -kHuge, pad.width, 2 * kHuge});
    if (l.overflow_y != Overflow::Visible) clip = clip.intersected({-kHuge, pad.y, 2 * kHuge, pad.height});
    return clip;
  }

  void update_scroll(FrameNode& n, const std::vector<LayoutBox>& boxes, std::size_t index) {
    Rect pad = padding_box(n);
    const LayoutStyle& l = n.element->style_ref().layout;
    Size content = boxes[index].content;
    // The range is what the content has beyond the padding box: content 500 high in a box of 200
    // can scroll by 300. An axis that does not scroll gets 0.
    Size max{l.overflow_x == Overflow::Scroll ? std::max(0.0f, content.width - pad.width) : 0.0f,
             l.overflow_y == Overflow::Scroll ? std::max(0.0f, content.height - pad.height) : 0.0f};
    n.scroll->update_layout(pad, max);
    if (auto item = n.scroll->take_pending_item(); item && *item < n.children.size()) {
      // Shown as focus shows a node: clear of the scroller's reveal margin where it fits.
      const LayoutBox& child = boxes[n.children[*item]];
      const Element::Extras* x = n.extras();
      const Edges margin = x ? x->reveal_margin : Edges{};
      Point offset = n.scroll->offset();
      // The child's box is relative to the border box, so this gives its top within the view as
      // now scrolled. With y 260, a border of 10 and an offset of -100 it is 150; a height of 80
      // in a view of 200 without margins then shifts by -30, to an offset of -130. Only the
      // vertical offset is changed.
      const float top = child.rect.y - l.border.top + offset.y;
      offset.y += reveal_shift(top, top + child.rect.height, 0, pad.height, margin.top, margin.bottom);
      n.scroll->set_offset(offset);
    }
  }

  // Boxes are relative to the parent, and preorder has the parent's rectangle and clip ready
  // before its children need them.
  void place(const std::vector<LayoutBox>& boxes) {
    for (std::size_t i = 0; i < frame_.nodes.size(); ++i) {
      FrameNode& n = frame_.nodes[i];
      Rect r = boxes[i].rect;
      if (n.parent == kNoNode) {
        n.rect = {in_.origin.x + r.x, in_.origin.y + r.y, r.width, r.height};
        n.clip = kEverywhere;
      } else {
        const FrameNode& p = frame_.nodes[n.parent];
        Point scroll = p.scroll ? p.scroll->offset() : Point{};
        n.rect = {p.rect.x + r.x + scroll.x, p.rect.y + r.y + scroll.y, r.width, r.height};
        // A top layer escapes the clips of its ancestors, yet is still positioned from its parent
        // and moves with the parent's scrolling.
        n.clip = n.starts_layer() ? kEverywhere : child_clip(p);
      }
      // Done before the children are reached, so scrolling to an item already shows in where this
      // same pass puts them.
      if (n.scroll) update_scroll(n, boxes, i);
    }
  }

  void compute_extents() {
    for (std::size_t i = frame_.nodes.size(); i-- > 0;) frame_.nodes[i].extent = own_paint_bounds(frame_.nodes[i]);
    // Going backward, a node has gathered all its descendants before it is added to its parent.
    // The loop stops at node 1, as the root has no parent.
    for (std::size_t i = frame_.nodes.size(); i-- > 1;) {
      FrameNode& n = frame_.nodes[i];
      FrameNode& p = frame_.nodes[n.parent];
      p.extent = unite(p.extent, n.extent.intersected(n.clip));
    }
  }

  Frame& frame_;
  const FrameInputs& in_;
  std::size_t next_ = 0;
  bool inside_kept_ = false;
};

// Puts the last tree's kept subtrees where `e` stands for them, and counts the elements.
std::size_t take_over_kept(Element& e, Frame& before) {
  if (Element::Extras* x = e.extras_or_null(); x && x->kept_node != kNoNode) {
    const std::size_t node = x->kept_node;
    // The subtree is no longer there to take: an empty element stands in its place and counts as
    // one.
    if (node >= before.nodes.size() || !before.nodes[node].element) {
      e = Element();
    } else {
      // Looks and animations were applied in place: the next frame applies them again.
      for (std::size_t k = node; k < before.nodes[node].end; ++k) {
        const FrameNode& n = before.nodes[k];
        if (n.own_style != kNoNode) n.element->style_ref() = before.own_styles[n.own_style];
      }
      // Leaves an emptied element in the old tree, so each subtree can be taken over only once;
      // take_kept sees to that by marking it.
      e = std::move(*before.nodes[node].element);
      // Its shape is the last tree's: no need to walk it.
      return before.nodes[node].end - node;
    }
  }
  std::size_t n = 1;
  for (Element& c : e.child_list()) n += take_over_kept(c, before);
  return n;
}

}  // namespace

Rect own_paint_bounds(const FrameNode& n) {
  Rect box = n.rect;
  for (const Shadow& s : n.element->style_ref().shadows) {
    // The blurred mask reaches a little past 1.5 blur radii; its image is padded by one more pixel.
    const float grow = s.spread + s.blur * 1.5f + 2;
    // A blur of 20 with a spread of 4 grows the box by 36 on each side, before the offset.
    box = unite(box, {n.rect.x + s.offset_x - grow, n.rect.y + s.offset_y - grow, n.rect.width + 2 * grow,
                      n.rect.height + 2 * grow});
  }
  if (n.element->kind() == Element::Kind::Text) {
    // Glyphs may ink a little past their line box (overhangs, accents, symbols).
    const float ink = std::max(2.0f, n.text.size * 0.5f);
    box = {box.x - ink, box.y - ink, box.width + 2 * ink, box.height + 2 * ink};
  }
  return box;
}

Rect content_box(const FrameNode& n) {
  const LayoutStyle& l = n.element->style_ref().layout;
  return {n.rect.x + l.border.left + l.padding.left, n.rect.y + l.border.top + l.padding.top,
          std::max(0.0f, n.rect.width - l.border.horizontal() - l.padding.horizontal()),
          std::max(0.0f, n.rect.height - l.border.vertical() - l.padding.vertical())};
}

Frame build_frame(Element root, const FrameInputs& in, Frame recycled) {
  Frame frame = std::move(recycled);
  // Must come before the old tree is destroyed: the old nodes point into it, and the kept subtrees
  // are moved out of it.
  const std::size_t count = take_over_kept(root, frame);
  frame.tree.reset();
  frame.tree = std::make_unique<Element>(std::move(root));
  Builder builder(frame, in);
  builder.start(count);
  ElementKey key = frame.tree->element_id().empty() ? key_of_index(0, 0) : key_of(0, frame.tree->element_id());
  builder.flatten(*frame.tree, kNoNode, key, ResolvedText{});
  builder.finish();
  return frame;
}

// Expects a frame from build_frame whose tree is unchanged since. An empty one has nothing to
// style and returns false.
bool restyle_frame(Frame& frame, const FrameInputs& in, std::vector<std::size_t>& restyled) {
  restyled.clear();
  if (frame.nodes.empty()) return false;
  return Builder(frame, in).restyle(restyled);
}

std::size_t Frame::take_kept(std::string_view key) {
  const std::uint64_t hash = std::hash<std::string_view>{}(key);
  // Starts after the last subtree found and wraps around, so keys asked for in their old order are
  // found at the first try. Subtrees with the same key are handed out one by one.
  for (std::size_t tried = 0; tried < kept.size(); ++tried) {
    const std::size_t at = (kept_cursor + tried) % kept.size();
    KeptSubtree& k = kept[at];
    // Equal hashes do not prove equal keys, so the key itself is compared last. Listed nodes have
    // extras, since only those with a keep key are listed.
    if (k.taken || k.hash != hash || nodes[k.node].element->extras_or_null()->keep_key != key) continue;
    k.taken = true;
    kept_cursor = at + 1;
    return k.node;
  }
  return kNoNode;
}

// The path begins with the node itself and ends with the root.
std::vector<std::size_t> Frame::ancestors_of(std::size_t node) const {
  std::vector<std::size_t> path;
  for (std::size_t i = node; i != kNoNode; i = nodes[i].parent) path.push_back(i);
  return path;
}

std::vector<std::size_t> Frame::hit_path(Point p) const {
  auto hit = [&](std::size_t i, std::size_t layer) {
    const FrameNode& n = nodes[i];
    // Both tests are needed: the box may reach beyond what its ancestors let show.
    return n.layer == layer && n.interactive && n.rect.contains(p) && n.clip.contains(p);
  };
  // The last top layer is painted last; within a layer later nodes paint over earlier ones.
  for (std::size_t t = top_layers.size(); t-- > 0;) {
    // The range also holds layers nested in this one; comparing layer numbers skips their nodes,
    // which had their turn earlier in the loop.
    for (std::size_t i = nodes[top_layers[t]].end; i-- > top_layers[t];) {
      if (hit(i, t + 1)) return ancestors_of(i);
    }
  }
  for (std::size_t i = nodes.size(); i-- > 0;) {
    if (hit(i, 0)) return ancestors_of(i);
  }
  return {};
}

// The first match in preorder wins when an id is used more than once.
std::size_t Frame::find(std::string_view element_id) const {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].element->element_id() == element_id) return i;
  }
  return kNoNode;
}

}  // namespace tandor::ui
