/*
 * Turns a tree of styled nodes into boxes with a recursive walk that has two modes: measuring a
 * node yields its size, while performing also writes the boxes of its descendants. solve_layout
 * sizes the root and hands it to Solver, whose layout method answers from stored results where it
 * can and otherwise goes through compute and, for containers, layout_children. That method gathers
 * children as items, breaks them into lines, then settles main sizes, cross sizes and positions,
 * in that order because later stages read what earlier ones wrote. Item tables are shared per
 * nesting depth and thread. Measurements pass from one layout to the next through
 * LayoutMemory::State, which finish updates at the end.
 */
#include "platform/ui/flex.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace tandor::ui {
namespace {

using Opt = std::optional<float>;
// Stands for "no maximum": std::min against it leaves a size unchanged.
constexpr float kInf = std::numeric_limits<float>::infinity();

// An empty result means "treat as auto". A percentage gives one too when its base is unknown, so
// 25% of 400 is 100, but 25% of an unsettled height is auto.
Opt resolve(Length l, Opt base) {
  switch (l.kind) {
    case Length::Kind::Px: return l.value;
    case Length::Kind::Percent: return base ? Opt(*base * l.value / 100.0f) : std::nullopt;
    case Length::Kind::Auto: return std::nullopt;
  }
  return std::nullopt;
}

// What a parent decides for a child before laying it out.
struct Sizing {
  Opt width;        // border-box width, when the parent fixes it
  Opt height;       // border-box height, when the parent fixes it
  Opt cb_width;     // bases for percentages
  Opt cb_height;
  Opt avail_width;  // room an auto width fits into
  bool content_height = false;  // size the height by the content, whatever the style says
  // This comparison is the cache key, on exact floats. A field added above takes part in it
  // automatically, and one that does not affect the result would only cause misses.
  friend bool operator==(const Sizing&, const Sizing&) = default;
};

// One child in axis-neutral terms: main is the direction items run in, cross the other. Sizes are
// border-box sizes without margins, and positions are relative to the container's content box.
struct Item {
  std::size_t node = 0;
  // base is the size before flexing, hyp is base clamped to min_main and max_main, and target is
  // the size after flexing. pb_main is padding plus border along the main axis.
  float base = 0, hyp = 0, min_main = 0, max_main = kInf, target = 0, pb_main = 0;
  float mm_start = 0, mm_end = 0, mc_start = 0, mc_end = 0;
  float grow = 0, shrink = 0;
  bool frozen = false;
  // Clamped size minus wanted size in the current round of flexing; negative when the maximum cut
  // the item down.
  float violation = 0;
  float cross = 0;
  // True when the style gives no usable cross size. Stretching applies only to such items.
  bool cross_auto = true;
  Align align = Align::Stretch;
  float main_pos = 0, cross_pos = 0;
  float outer_hyp() const { return hyp + mm_start + mm_end; }
  float outer_target() const { return target + mm_start + mm_end; }
};

struct Line {
  // Indices into Scratch::items, not node indices.
  std::vector<std::size_t> items;
  float cross = 0;
  float cross_pos = 0;
};

struct CacheEntry {
  Sizing in;
  Size out;
};

// The last few measurements of one node, oldest replaced first.
struct Cache {
  std::array<CacheEntry, 4> entries{};
  // count is how many entries are filled and stops at the array size; next is the slot to
  // overwrite and wraps around.
  std::size_t count = 0;
  std::size_t next = 0;
};

// The items and lines of one container being laid out; containers nest, so there is one per
// depth, kept for the next layout.
struct Scratch {
  std::vector<Item> items;
  std::vector<Line> lines;
};

// What one node's layout left: its measurements and, once placed, the sizing it was placed with.
struct NodeMemory {
  Cache cache;
  // Indexed by 2 for min-content plus 1 when the node's own width counts, so slot 3 is the
  // min-content width with the own width applied.
  std::array<std::optional<float>, 4> intrinsic{};
  // performed_in and performed_out mean something only while this is set.
  bool performed = false;
  Sizing performed_in;
  Size performed_out;
};

}  // namespace

struct LayoutMemory::State {
  // Both are indexed by node, before by the indices of the previous tree. They are swapped after a
  // layout, so now keeps old storage until the next Solver overwrites it.
  std::vector<NodeMemory> before, now;
  std::vector<LayoutBox> before_boxes;
};

LayoutMemory::LayoutMemory() : state(std::make_unique<State>()) {}
// Defined here because State is incomplete in the header, and unique_ptr needs the complete type
// to delete it.
LayoutMemory::~LayoutMemory() = default;
// The source is left with a null state, so it must be assigned again before it is passed to
// solve_layout.
LayoutMemory::LayoutMemory(LayoutMemory&&) noexcept = default;
LayoutMemory& LayoutMemory::operator=(LayoutMemory&&) noexcept = default;

namespace {

// Lays out with memoised measurements: a container measures each child a few times (base size,
// cross size) before the final pass, and nested containers would otherwise repeat that work. A
// node whose subtree is as it was in the layout before starts from that layout's measurements
// and, placed with the same sizing, takes its boxes over whole.
class Solver {
 public:
  // Prepares the tables for one run. Since depth_ starts at 0 in a new Solver while the scratch is
  // shared by the thread, a measure function must not start another layout on the same thread: it
  // would overwrite the item tables in use.
  Solver(const std::vector<LayoutNode>& nodes, std::vector<LayoutBox>& boxes, LayoutMemory::State& memory)
      : nodes_(nodes), boxes_(boxes), memory_(memory) {
    // The scratch lives on between calls: a frame's tree is laid out every frame, and fresh
    // tables of that size would cost page faults each time.
    thread_local std::vector<std::unique_ptr<Scratch>> scratch;
    memory_.now.assign(nodes.size(), NodeMemory{});
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const std::size_t p = nodes[i].previous;
      // The default previous is the largest size_t, so this range check also covers nodes without
      // a predecessor.
      if (p >= memory_.before.size()) continue;
      // Only measurements are copied. The performed flag stays false until this run places the
      // node or takes it over.
      memory_.now[i].cache = memory_.before[p].cache;
      memory_.now[i].intrinsic = memory_.before[p].intrinsic;
    }
    boxes_.assign(nodes.size(), LayoutBox{});
    scratch_ = &scratch;
  }

  // Sizes node i under the given constraints and, with perform set, places its descendants. The
  // node's own rect is left to the caller, which knows where the node goes.
  Size layout(std::size_t i, const Sizing& given, bool perform) {
    // Drop what cannot change the answer, so that the measuring and the final pass of a parent
    // hit the same entries; otherwise every level of nesting would double the work below it.
    Sizing s = given;
    const LayoutStyle& st = style(i);
    // A percentage base matters only if one of the node's own widths is a percentage. Without one,
    // calls that differ just in the base share a cache entry.
    if (!percent(st.width) && !percent(st.min_width) && !percent(st.max_width)) s.cb_width.reset();
    if (!percent(st.height) && !percent(st.min_height) && !percent(st.max_height)) s.cb_height.reset();
    // compute reads the available width only when the width is open, so it would merely split
    // cache entries here. The same holds for content_height once a height is fixed.
    if (s.width) s.avail_width.reset();
    if (s.height) s.content_height = false;
    NodeMemory& memory = memory_.now[i];
    Cache& cache = memory.cache;
    if (!perform) {
      for (std::size_t k = 0; k < cache.count; ++k) {
        if (cache.entries[k].in == s) return cache.entries[k].out;
      }
    } else if (const std::size_t p = nodes_[i].previous; p < memory_.before.size()) {
      const NodeMemory& then = memory_.before[p];
      if (then.performed && then.performed_in == s) {
        take_over(i, p);
        return then.performed_out;
      }
    }
    // This recurses into the children. The references taken above stay valid because memory_.now
    // is not resized during a run.
    Size out = compute(i, s, perform);
    if (!perform) {
      cache.entries[cache.next] = {s, out};
      // With four slots, the fifth distinct sizing replaces the first.
      cache.next = (cache.next + 1) % cache.entries.size();
      cache.count = std::min(cache.count + 1, cache.entries.size());
    } else {
      memory.performed = true;
      memory.performed_in = s;
      memory.performed_out = out;
    }
    return out;
  }

  // Makes this run's results the "before" of the next one. It must come after the last box is
  // written, since the boxes are copied here; they are copied rather than moved because the caller
  // keeps them.
  void finish() {
    memory_.before.swap(memory_.now);
    memory_.before_boxes = boxes_;
  }

  LayoutBox& box(std::size_t i) { return boxes_[i]; }

 private:
  const LayoutStyle& style(std::size_t i) const { return nodes_[i].style; }

  // Node i lays out as node p did: its content and its descendants' boxes come over.
  void take_over(std::size_t i, std::size_t p) {
    // Only the content extent is copied. The rect of i depends on its parent, which sets it after
    // layout returns.
    boxes_[i].content = memory_.before_boxes[p].content;
    NodeMemory& now = memory_.now[i];
    const NodeMemory& then = memory_.before[p];
    // Recorded as performed so that the layout after this one can take the node over again.
    now.performed = true;
    now.performed_in = then.performed_in;
    now.performed_out = then.performed_out;
    for (std::size_t c : nodes_[i].children) {
      const std::size_t q = nodes_[c].previous;
      if (q >= memory_.before.size()) continue;  // cannot happen in a subtree that is as it was
      // Child rects are relative to their parent, so they hold even if node i itself has moved.
      boxes_[c].rect = memory_.before_boxes[q].rect;
      take_over(c, q);
    }
  }

  static bool percent(Length l) { return l.kind == Length::Kind::Percent; }
  // Widths in the solver are border-box widths, so this is what separates them from the room for
  // content.
  static float pb_w(const LayoutStyle& s) { return s.padding.horizontal() + s.border.horizontal(); }
  static float pb_h(const LayoutStyle& s) { return s.padding.vertical() + s.border.vertical(); }
  static bool in_flow(const LayoutStyle& s) { return s.display != Display::None && s.position != Position::Absolute; }

  // Min wins over max, and a border box never gets smaller than its padding and border.
  static float clamp_between(float v, Opt min, Opt max, float floor) {
    float hi = max.value_or(kInf);
    float lo = std::max(min.value_or(0.0f), floor);
    // With min 50 and max 30, a value of 80 is first cut to 30 and then raised to 50.
    return std::max(lo, std::min(hi, v));
  }
  // A percentage limit without a base resolves to nothing and so does not limit.
  float clamp_w(std::size_t i, float v, Opt cb) const {
    const LayoutStyle& s = style(i);
    return clamp_between(v, resolve(s.min_width, cb), resolve(s.max_width, cb), pb_w(s));
  }
  float clamp_h(std::size_t i, float v, Opt cb) const {
    const LayoutStyle& s = style(i);
    return clamp_between(v, resolve(s.min_height, cb), resolve(s.max_height, cb), pb_h(s));
  }

  // A box's contribution to its parent's intrinsic size counts its own width; its content
  // size (what the automatic minimum and an auto flex basis use) does not.
  float max_content_width(std::size_t i) { return intrinsic_width(i, false, true); }
  float min_content_width(std::size_t i) { return intrinsic_width(i, true, true); }
  float max_content_size(std::size_t i) { return intrinsic_width(i, false, false); }
  float min_content_size(std::size_t i) { return intrinsic_width(i, true, false); }

  // Percentages have no base here and count as auto, as in CSS intrinsic sizing.
  float intrinsic_width(std::size_t i, bool min, bool own_width) {
    std::optional<float>& memo = memory_.now[i].intrinsic[(min ? 2 : 0) + (own_width ? 1 : 0)];
    if (memo) return *memo;
    const LayoutStyle& s = style(i);
    // A pixel width settles the contribution by itself, so the children are not visited.
    if (own_width && s.width.kind == Length::Kind::Px) return *(memo = clamp_w(i, s.width.value, std::nullopt));
    float content = 0;
    if (nodes_[i].measure) {
      // Width 0 forces the leaf to its narrowest wrapping; no width gives it unwrapped.
      content = min ? nodes_[i].measure(0.0f).width : nodes_[i].measure(std::nullopt).width;
    } else {
      bool row = s.display == Display::Flex && s.direction == Direction::Row;
      // A wrapping row can put each item on its own line, so its minimum is the widest item rather
      // than the sum. Items of 40, 60 and 20 with a gap of 10 give 140 when summed, but 60 here.
      bool sum = row && !(min && s.wrap == Wrap::Wrap);
      int count = 0;
      for (std::size_t c : nodes_[i].children) {
        if (!in_flow(style(c))) continue;
        // Children contribute with their own widths counted, even when the node's own width is
        // being ignored.
        float contribution = (min ? min_content_width(c) : max_content_width(c)) + style(c).margin.horizontal();
        content = sum ? content + contribution : std::max(content, contribution);
        ++count;
      }
      if (sum && count > 1) content += s.column_gap * static_cast<float>(count - 1);
    }
    float v = content + pb_w(s);
    // The content-size variants stay unclamped; make_item applies the limits itself.
    return *(memo = own_width ? clamp_w(i, v, std::nullopt) : v);
  }

  // Settles the width first, because the height of wrapped content depends on it. A size fixed by
  // the parent is taken as it is, then comes the style, then the content.
  Size compute(std::size_t i, const Sizing& s, bool perform) {
    const LayoutStyle& st = style(i);
    Opt w = s.width;
    if (!w) {
      if (Opt r = resolve(st.width, s.cb_width)) w = clamp_w(i, *r, s.cb_width);
    }
    if (!w) {
      float maxc = max_content_width(i);
      float minc = min_content_width(i);
      float avail = s.avail_width.value_or(maxc);
      // Fits the content into the room: with max-content 300 and min-content 80, room of 200 gives
      // 200, room of 50 gives 80 and room of 500 gives 300. Without a known room it takes the
      // max-content width.
      w = clamp_w(i, std::min(maxc, std::max(minc, avail)), s.cb_width);
    }
    Opt h = s.height;
    // content_height skips the styled height, which lets a column ask how tall an item's content
    // is.
    if (!h && !s.content_height) {
      if (Opt r = resolve(st.height, s.cb_height)) h = clamp_h(i, *r, s.cb_height);
    }
    // A node with a measure function is a leaf: any children are not laid out.
    if (nodes_[i].measure) {
      if (!h) {
        float inner_w = std::max(0.0f, *w - pb_w(st));
        h = clamp_h(i, nodes_[i].measure(inner_w).height + pb_h(st), s.cb_height);
      }
      // The extent is counted over the padding box, so only the border comes off.
      if (perform) boxes_[i].content = {*w - st.border.horizontal(), *h - st.border.vertical()};
      return {*w, *h};
    }
    float height = layout_children(i, *w, h, s, perform);
    return {*w, height};
  }

  // The width of a column's child when it can be known without looking at its content; empty means
  // the child has to be fitted to its content. In an inner width of 300, a stretched child with
  // margins of 10 on both sides gets 280.
  Opt child_width_in_column(std::size_t c, float inner_w, Align align, bool stretch_allowed) {
    const LayoutStyle& cs = style(c);
    if (Opt r = resolve(cs.width, inner_w)) return clamp_w(c, *r, inner_w);
    // Callers forbid this in a wrapping column, where a line may be narrower than the container.
    if (align == Align::Stretch && stretch_allowed) return clamp_w(c, inner_w - cs.margin.horizontal(), inner_w);
    return std::nullopt;
  }

  // Runs the whole flex algorithm for one container and returns its border-box height. A container
  // that is not flex goes through the same steps as a single column with no gaps, no flexing and
  // stretched children.
  float layout_children(std::size_t i, float w, Opt h, const Sizing& s, bool perform) {
    const LayoutStyle& st = style(i);
    const bool flex = st.display == Display::Flex;
    const bool row = flex && st.direction == Direction::Row;
    const bool wrap = flex && st.wrap == Wrap::Wrap;
    const float inner_w = std::max(0.0f, w - pb_w(st));
    Opt inner_h = h ? Opt(std::max(0.0f, *h - pb_h(st))) : std::nullopt;
    const float main_gap = flex ? (row ? st.column_gap : st.row_gap) : 0.0f;
    const float cross_gap = flex ? (row ? st.row_gap : st.column_gap) : 0.0f;

    // Depth grows by one per nested container, so one new entry is enough. Entries are held by
    // pointer because a deeper push_back may move the vector while this level still holds a
    // reference to its Scratch.
    if (scratch_->size() <= depth_) scratch_->push_back(std::make_unique<Scratch>());
    Scratch& scratch = *(*scratch_)[depth_];
    ++depth_;
    // Restores the depth on every way out, including an exception from a measure function.
    struct Leave {
      std::size_t& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    std::vector<Item>& items = scratch.items;
    gather_items(i, flex, row, wrap, inner_w, inner_h, items);

    // An indefinite main size (a column without a height) is the sum of the items.
    Opt main_inner = row ? Opt(inner_w) : inner_h;
    if (!main_inner) {
      float sum = 0;
      for (const Item& it : items) sum += it.outer_hyp();
      // The clamp can make the height differ from the sum, and the items then flex against the
      // result. Items totalling 100 in a column with a minimum content height of 200 leave 100 for
      // those that grow.
      h = height_of_run(i, sum, items.size(), main_gap, s);
      inner_h = std::max(0.0f, *h - pb_h(st));
      main_inner = inner_h;
    }

    std::vector<Line>& lines = scratch.lines;
    break_lines(items, wrap, *main_inner, main_gap, lines);
    for (Line& line : lines) resolve_flexible_lengths(items, line, *main_inner, main_gap);

    // Cross sizes now that main sizes are known.
    Opt cross_inner = row ? inner_h : Opt(inner_w);
    // Runs after flexing because an item's cross size can depend on its final main size, as with
    // text that wraps in a narrowed item.
    for (Item& it : items) hypothetical_cross(it, row, wrap, inner_w, inner_h);
    size_lines_across(items, lines, wrap, cross_inner);
    if (!cross_inner) {
      float sum = 0;
      for (const Line& line : lines) sum += line.cross;
      h = height_of_run(i, sum, lines.size(), cross_gap, s);
      inner_h = std::max(0.0f, *h - pb_h(st));
      cross_inner = inner_h;
      // The clamped height may differ from the line's own thickness, and a single unwrapped line
      // has to fill it for alignment to work against the full height.
      if (!wrap && !lines.empty()) lines[0].cross = *cross_inner;
    }
    place_lines(lines, st.align_content, wrap, *cross_inner, cross_gap);

    for (Line& line : lines) {
      // Has to follow place_lines, which may thicken the lines that items stretch to.
      for (std::size_t k : line.items) stretch_and_align_cross(items[k], line, row, inner_w, inner_h);
      justify_line(items, line, st.justify, *main_inner, main_gap);
    }

    if (perform) {
      position_items(i, items, lines, row, inner_w, inner_h);
      // Both heights are set by now: either the caller gave one or one of the two branches above
      // filled them in.
      position_absolute_children(i, w, *h, inner_w, *inner_h, row);
    }
    return *h;
  }

  // Node i's children in the flow as items, measured.
  void gather_items(std::size_t i, bool flex, bool row, bool wrap, float inner_w, Opt inner_h, std::vector<Item>& items) {
    items.clear();
    for (std::size_t c : nodes_[i].children) {
      if (!in_flow(style(c))) continue;
      // Measuring the child lays out deeper containers with their own scratch.
      Item it = make_item(c, style(i), flex, row, wrap, inner_w, inner_h);
      items.push_back(it);
    }
  }

  // The height of node i when its content is a run of `count` things of `sum` in all, `gap` apart.
  float height_of_run(std::size_t i, float sum, std::size_t count, float gap, const Sizing& s) {
    // Gaps lie between things only, so three of them totalling 90 with a gap of 10 take 110.
    if (count > 1) sum += gap * static_cast<float>(count - 1);
    return clamp_h(i, sum + pb_h(style(i)), s.cb_height);
  }

  // Each line as thick as its thickest item; one unwrapped line takes a definite cross size whole.
  static void size_lines_across(const std::vector<Item>& items, std::vector<Line>& lines, bool wrap, Opt cross_inner) {
    for (Line& line : lines) {
      line.cross = 0;
      for (std::size_t k : line.items) {
        line.cross = std::max(line.cross, items[k].cross + items[k].mc_start + items[k].mc_end);
      }
    }
    if (!wrap && cross_inner && !lines.empty()) lines[0].cross = *cross_inner;
  }

  // Builds the item for child c: its margins mapped to the axes, its base size, its limits and the
  // clamped starting size. It may measure the child, but places nothing.
  Item make_item(std::size_t c, const LayoutStyle& st, bool flex, bool row, bool wrap, float inner_w, Opt inner_h) {
    const LayoutStyle& cs = style(c);
    Item it;
    it.node = c;
    it.mm_start = row ? cs.margin.left : cs.margin.top;
    it.mm_end = row ? cs.margin.right : cs.margin.bottom;
    it.mc_start = row ? cs.margin.top : cs.margin.left;
    it.mc_end = row ? cs.margin.bottom : cs.margin.right;
    // Outside flex, children fill the width like blocks, whatever their alignment says.
    it.align = flex ? (cs.align_self == Align::Auto ? st.align_items : cs.align_self) : Align::Stretch;
    if (it.align == Align::Auto) it.align = Align::Stretch;
    it.grow = flex ? cs.grow : 0.0f;
    it.shrink = flex ? cs.shrink : 0.0f;
    it.pb_main = row ? pb_w(cs) : pb_h(cs);
    Opt main_inner = row ? Opt(inner_w) : inner_h;
    Length main_len = row ? cs.width : cs.height;

    Opt base;
    // The base comes from the flex basis, then the main-axis size, then the content. A percentage
    // without a base falls through to the next source.
    if (flex && !cs.basis.is_auto()) base = resolve(cs.basis, main_inner);
    if (!base) base = resolve(main_len, main_inner);
    std::optional<float> content;
    // In a column this lays out the child's subtree, so it runs only when needed and the result is
    // shared by the base size and the automatic minimum.
    auto content_main = [&]() -> float {
      if (!content) {
        if (row) {
          content = max_content_size(c);
        } else {
          Sizing cs_sizing{child_width_in_column(c, inner_w, it.align, !wrap), std::nullopt, inner_w, inner_h,
                           inner_w - cs.margin.horizontal(), true};
          content = layout(c, cs_sizing, false).height;
        }
      }
      return *content;
    };
    if (!base) base = content_main();
    it.base = std::max(*base, it.pb_main);

    Length min_len = row ? cs.min_width : cs.min_height;
    Overflow overflow = row ? cs.overflow_x : cs.overflow_y;
    it.max_main = resolve(row ? cs.max_width : cs.max_height, main_inner).value_or(kInf);
    if (!min_len.is_auto()) {
      // A percentage minimum without a base counts as no minimum.
      it.min_main = resolve(min_len, main_inner).value_or(0.0f);
    } else if (!flex || overflow != Overflow::Visible) {
      it.min_main = 0;
    } else {
      // The automatic minimum: an item does not shrink below its content unless told to.
      float content_min = row ? min_content_size(c) : content_main();
      if (Opt specified = resolve(main_len, main_inner)) content_min = std::min(content_min, *specified);
      // Content of 120 with a set size of 80 gives a minimum of 80, and a maximum of 60 lowers it
      // to 60.
      it.min_main = std::min(content_min, it.max_main);
    }
    it.min_main = std::max(it.min_main, it.pb_main);
    // The minimum is applied last, so it wins over the maximum. hyp decides line breaks and
    // whether a line grows or shrinks.
    it.hyp = std::max(it.min_main, std::min(it.max_main, it.base));
    return it;
  }

  // Fills lines greedily by hypothetical size. With no items there is still one empty line.
  static void break_lines(const std::vector<Item>& items, bool wrap, float main_inner, float gap, std::vector<Line>& lines) {
    // Line objects are kept with their storage; only the first is sure to be used.
    lines.resize(1);
    // Moving the index vector into a fresh Line keeps its storage while resetting the cross values
    // of the last use.
    lines[0] = Line{std::move(lines[0].items), 0, 0};
    lines[0].items.clear();
    float used = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
      float size = items[k].outer_hyp();
      // An item too big for any line still gets one, because an empty line is never broken. The
      // small tolerance keeps rounding from pushing out an item that just fits. With room for 100
      // and a gap of 10, items of 40, 40 and 40 use 40, then 90, and the third would need 140, so
      // it starts a new line.
      if (wrap && !lines.back().items.empty() && used + gap + size > main_inner + 0.001f) {
        lines.emplace_back();
        used = 0;
      }
      used += (lines.back().items.empty() ? 0.0f : gap) + size;
      lines.back().items.push_back(k);
    }
  }

  // CSS flexbox "resolve flexible lengths": distribute free space, clamp, freeze, repeat.
  static void resolve_flexible_lengths(std::vector<Item>& items, const Line& line, float space, float gap) {
    float gaps = line.items.size() > 1 ? gap * static_cast<float>(line.items.size() - 1) : 0.0f;
    float sum_hyp = gaps;
    for (std::size_t k : line.items) sum_hyp += items[k].outer_hyp();
    // Decided once from the hypothetical sizes and kept for all rounds, so a line either grows or
    // shrinks.
    const bool growing = sum_hyp < space;
    for (std::size_t k : line.items) {
      Item& it = items[k];
      it.target = it.hyp;
      // Items without a factor stay at hyp, and so do those whose clamp already moved them against
      // the line's direction, such as an item cut down by its maximum on a growing line.
      it.frozen = (growing ? it.grow == 0 : it.shrink == 0) || (growing && it.base > it.hyp) ||
                  (!growing && it.base < it.hyp);
    }
    auto free_space = [&]() {
      // Frozen items count with their settled size, the others with their base, so each round
      // shares out the space afresh.
      float used = gaps;
      for (std::size_t k : line.items) {
        const Item& it = items[k];
        used += (it.frozen ? it.target : it.base) + it.mm_start + it.mm_end;
      }
      return space - used;
    };
    const float initial_free = free_space();
    // Ends because each round with unfrozen items freezes at least one: a zero total freezes all,
    // and a nonzero total has an item clamped in its direction.
    for (;;) {
      bool any_unfrozen = false;
      float factors = 0, scaled = 0;
      for (std::size_t k : line.items) {
        const Item& it = items[k];
        if (it.frozen) continue;
        any_unfrozen = true;
        factors += growing ? it.grow : it.shrink;
        // Shrinking is weighted by the size inside padding and border, so large items give up more
        // and padding is not counted as shrinkable.
        scaled += it.shrink * (it.base - it.pb_main);
      }
      if (!any_unfrozen) break;
      float free = free_space();
      // Factors summing to less than 1 hand out only that fraction: a lone item with grow 0.5 and
      // 100 free takes 50.
      if (factors < 1) {
        float limited = initial_free * factors;
        if (std::fabs(limited) < std::fabs(free)) free = limited;
      }
      float total_violation = 0;
      for (std::size_t k : line.items) {
        Item& it = items[k];
        if (it.frozen) continue;
        if (growing) {
          it.target = it.base + (factors > 0 ? free * it.grow / factors : 0.0f);
        } else {
          // free is negative here. Two items of 200 and 400 with shrink 1 in a space of 300 have
          // 300 too much, lose 100 and 200, and end at 100 and 200.
          float share = scaled > 0 ? it.shrink * (it.base - it.pb_main) / scaled : 0.0f;
          it.target = it.base + free * share;
        }
        float clamped = std::max(it.min_main, std::min(it.max_main, it.target));
        it.violation = clamped - it.target;
        total_violation += it.violation;
        it.target = clamped;
      }
      freeze_violators(items, line, total_violation);
    }
  }

  // Items clamped the way the line's total went (all of them when it came to none) keep their sizes.
  static void freeze_violators(std::vector<Item>& items, const Line& line, float total_violation) {
    for (std::size_t k : line.items) {
      Item& it = items[k];
      if (it.frozen) continue;
      // Two items with base 0 and grow 1 share 300, and the first has a maximum of 100. Both want
      // 150, the first is cut by 50, the total is -50, and only the first freezes. The next round
      // gives the second the remaining 200.
      if (total_violation == 0 || (total_violation > 0 && it.violation > 0) || (total_violation < 0 && it.violation < 0)) {
        it.frozen = true;
      }
    }
  }

  // Finds an item's cross size before stretching. It reads target, so flexing must be done.
  void hypothetical_cross(Item& it, bool row, bool wrap, float inner_w, Opt inner_h) {
    const LayoutStyle& cs = style(it.node);
    Opt cross_inner = row ? inner_h : Opt(inner_w);
    Opt fixed = resolve(row ? cs.height : cs.width, cross_inner);
    it.cross_auto = !fixed;
    if (fixed) {
      it.cross = row ? clamp_h(it.node, *fixed, cross_inner) : clamp_w(it.node, *fixed, cross_inner);
      return;
    }
    if (row) {
      // The main size is passed as fixed, and the answer is the height the content takes at that
      // width.
      Sizing sz{it.target, std::nullopt, inner_w, inner_h, std::nullopt};
      it.cross = layout(it.node, sz, false).height;
      return;
    }
    if (Opt cw = child_width_in_column(it.node, inner_w, it.align, !wrap)) {
      it.cross = *cw;
      return;
    }
    // The column counterpart: the height is fixed and the width is fitted to the content within
    // the inner width less margins.
    Sizing sz{std::nullopt, it.target, inner_w, inner_h, inner_w - cs.margin.horizontal()};
    it.cross = layout(it.node, sz, false).width;
  }

  static void place_lines(std::vector<Line>& lines, AlignContent align, bool wrap, float cross_inner, float gap) {
    float used = 0;
    for (const Line& line : lines) used += line.cross;
    const float n = static_cast<float>(lines.size());
    if (lines.size() > 1) used += gap * (n - 1);
    // An unwrapped line already fills the container, so there is nothing to distribute. With
    // wrapping this goes negative when the lines overflow; end and centre then start before the
    // content box, while stretch and space-between pack from the start.
    float free = wrap ? cross_inner - used : 0.0f;
    float start = 0, between = 0;
    switch (align) {
      case AlignContent::Stretch:
        if (free > 0) {
          for (Line& line : lines) line.cross += free / n;
        }
        break;
      case AlignContent::Start: break;
      case AlignContent::End: start = free; break;
      case AlignContent::Center: start = free / 2; break;
      case AlignContent::SpaceBetween:
        if (free > 0 && lines.size() > 1) between = free / (n - 1);
        break;
      case AlignContent::SpaceAround:
        if (free > 0) {
          // With 60 free and three lines, 20 goes between lines and 10 before the first.
          between = free / n;
          start = between / 2;
        } else {
          start = free / 2;
        }
        break;
    }
    float pos = start;
    for (Line& line : lines) {
      line.cross_pos = pos;
      pos += line.cross + gap + between;
    }
  }

  void stretch_and_align_cross(Item& it, const Line& line, bool row, float inner_w, Opt inner_h) {
    Opt cross_inner = row ? inner_h : Opt(inner_w);
    if (it.align == Align::Stretch && it.cross_auto) {
      // The size that fills the line with margins included. The item's own limits may still leave
      // it smaller or larger.
      float v = line.cross - it.mc_start - it.mc_end;
      it.cross = row ? clamp_h(it.node, v, cross_inner) : clamp_w(it.node, v, cross_inner);
    }
    // Computed after stretching. In a line of 100, an item of 40 with margins of 10 has 40 free:
    // centred it sits at 30, at the end at 50.
    float free = line.cross - it.cross - it.mc_start - it.mc_end;
    switch (it.align) {
      case Align::End: it.cross_pos = line.cross_pos + it.mc_start + free; break;
      case Align::Center: it.cross_pos = line.cross_pos + it.mc_start + free / 2; break;
      default: it.cross_pos = line.cross_pos + it.mc_start; break;
    }
  }

  // Sets main positions from the flexed sizes. If items grew to fill the line, nothing is free and
  // most modes come out alike.
  static void justify_line(std::vector<Item>& items, const Line& line, Justify justify, float space, float gap) {
    const float n = static_cast<float>(line.items.size());
    float used = line.items.size() > 1 ? gap * (n - 1) : 0.0f;
    for (std::size_t k : line.items) used += items[k].outer_target();
    float free = space - used;
    float start = 0, between = 0;
    switch (justify) {
      case Justify::Start: break;
      case Justify::End: start = free; break;
      case Justify::Center: start = free / 2; break;
      case Justify::SpaceBetween:
        if (free > 0 && line.items.size() > 1) between = free / (n - 1);
        break;
      case Justify::SpaceAround:
        if (free > 0) {
          between = free / n;
          start = between / 2;
        } else {
          // On overflow, space-around and space-evenly centre the items, so they stick out equally
          // on both sides.
          start = free / 2;
        }
        break;
      case Justify::SpaceEvenly:
        if (free > 0) {
          // There is one more gap than items: 80 free with three items gives 20 before, between
          // and after them.
          between = free / (n + 1);
          start = between;
        } else {
          start = free / 2;
        }
        break;
    }
    float pos = start;
    for (std::size_t k : line.items) {
      Item& it = items[k];
      // The position is that of the border box, so the leading margin is added here, while the
      // advance below covers both margins.
      it.main_pos = pos + it.mm_start;
      pos += it.outer_target() + gap + between;
    }
  }

  // Left wins over right and top over bottom. A right inset of 10 moves the box by -10, and a
  // percentage without a base counts as unset.
  Point relative_offset(const LayoutStyle& cs, float cb_w, Opt cb_h) const {
    Point p;
    if (Opt l = resolve(cs.inset.left, cb_w)) {
      p.x = *l;
    } else if (Opt r = resolve(cs.inset.right, cb_w)) {
      p.x = -*r;
    }
    if (Opt t = resolve(cs.inset.top, cb_h)) {
      p.y = *t;
    } else if (Opt b = resolve(cs.inset.bottom, cb_h)) {
      p.y = -*b;
    }
    return p;
  }

  // Performs the items at their final sizes, writes their rects and collects the container's
  // content extent. Both dimensions are passed as fixed, so an item cannot resize itself here.
  void position_items(std::size_t i, const std::vector<Item>& items, const std::vector<Line>& lines, bool row,
                      float inner_w, Opt inner_h) {
    const LayoutStyle& st = style(i);
    // Item positions count from the content box, but rects are relative to the border box.
    const float ox = st.border.left + st.padding.left;
    const float oy = st.border.top + st.padding.top;
    float extent_x = 0, extent_y = 0;
    for (const Line& line : lines) {
      for (std::size_t k : line.items) {
        const Item& it = items[k];
        float cw = row ? it.target : it.cross;
        float ch = row ? it.cross : it.target;
        Size size = layout(it.node, Sizing{cw, ch, inner_w, inner_h, std::nullopt}, true);
        const LayoutStyle& cs = style(it.node);
        Point rel = relative_offset(cs, inner_w, inner_h);
        float x = ox + (row ? it.main_pos : it.cross_pos);
        float y = oy + (row ? it.cross_pos : it.main_pos);
        // The relative offset goes into the rect only. The extents below use the unshifted
        // position, so shifting an item does not change what can be scrolled.
        boxes_[it.node].rect = {x + rel.x, y + rel.y, size.width, size.height};
        extent_x = std::max(extent_x, x - st.border.left + size.width + cs.margin.right);
        extent_y = std::max(extent_y, y - st.border.top + size.height + cs.margin.bottom);
      }
    }
    // An empty container still reports its padding. Absolute children do not add to the extent.
    boxes_[i].content = {std::max(extent_x + st.padding.right, st.padding.horizontal()),
                         std::max(extent_y + st.padding.bottom, st.padding.vertical())};
  }

  void position_absolute_children(std::size_t i, float w, float h, float inner_w, float inner_h, bool row) {
    const LayoutStyle& st = style(i);
    // Insets and percentages of absolute children refer to the parent's padding box, so the border
    // is taken off but the padding is not.
    const float pw = std::max(0.0f, w - st.border.horizontal());
    const float ph = std::max(0.0f, h - st.border.vertical());
    for (std::size_t c : nodes_[i].children) {
      const LayoutStyle& cs = style(c);
      if (cs.display == Display::None || cs.position != Position::Absolute) continue;
      Opt l = resolve(cs.inset.left, pw), r = resolve(cs.inset.right, pw);
      Opt t = resolve(cs.inset.top, ph), b = resolve(cs.inset.bottom, ph);
      Opt cw;
      if (Opt v = resolve(cs.width, pw)) {
        cw = clamp_w(c, *v, pw);
      } else if (l && r) {
        // Two opposite insets fix an auto size: in a padding box 300 wide, left 20 and right 30
        // leave 250 without margins.
        cw = clamp_w(c, pw - *l - *r - cs.margin.horizontal(), pw);
      }
      Opt ch;
      if (Opt v = resolve(cs.height, ph)) {
        ch = clamp_h(c, *v, ph);
      } else if (t && b) {
        ch = clamp_h(c, ph - *t - *b - cs.margin.vertical(), ph);
      }
      // Room for a width still open after the cases above; insets that are not set take nothing
      // from it.
      float avail = pw - l.value_or(0.0f) - r.value_or(0.0f) - cs.margin.horizontal();
      Size size = layout(c, Sizing{cw, ch, pw, ph, std::max(0.0f, avail)}, true);

      // Without insets an absolute child sits where it would as the container's only item.
      Align self = cs.align_self == Align::Auto ? st.align_items : cs.align_self;
      bool flex = st.display == Display::Flex;
      // Only end and centre shift the box. The justify modes that spread space count as start
      // here.
      auto aligned = [](float free, bool end, bool center) { return end ? free : center ? free / 2 : 0.0f; };
      float free_x = inner_w - size.width - cs.margin.horizontal();
      float free_y = inner_h - size.height - cs.margin.vertical();
      bool main_end = flex && st.justify == Justify::End, main_center = flex && st.justify == Justify::Center;
      bool cross_end = flex && self == Align::End, cross_center = flex && self == Align::Center;
      float static_x = st.border.left + st.padding.left + cs.margin.left +
                       (row ? aligned(free_x, main_end, main_center) : aligned(free_x, cross_end, cross_center));
      float static_y = st.border.top + st.padding.top + cs.margin.top +
                       (row ? aligned(free_y, cross_end, cross_center) : aligned(free_y, main_end, main_center));

      // A left inset wins over a right one. With a border of 2, a padding box of 300, right 10 and
      // a width of 100, x is 2 + 300 - 10 - 100 = 192.
      float x = l ? st.border.left + *l + cs.margin.left
                  : r ? st.border.left + pw - *r - size.width - cs.margin.right : static_x;
      float y = t ? st.border.top + *t + cs.margin.top
                  : b ? st.border.top + ph - *b - size.height - cs.margin.bottom : static_y;
      boxes_[c].rect = {x, y, size.width, size.height};
    }
  }

  const std::vector<LayoutNode>& nodes_;
  std::vector<LayoutBox>& boxes_;
  LayoutMemory::State& memory_;
  // Points to the thread's scratch, indexed by depth_, which is the nesting level of the container
  // being laid out.
  std::vector<std::unique_ptr<Scratch>>* scratch_;
  std::size_t depth_ = 0;
};

}  // namespace

// Runs without a memory, so nothing is taken over from an earlier call.
std::vector<LayoutBox> solve_layout(const std::vector<LayoutNode>& nodes, std::size_t root, Size viewport) {
  std::vector<LayoutBox> boxes;
  solve_layout(nodes, root, viewport, boxes);
  return boxes;
}

// root must be a valid index into nodes. When a memory is given, each previous index refers to the
// tree that was last laid out with that same memory.
void solve_layout(const std::vector<LayoutNode>& nodes, std::size_t root, Size viewport, std::vector<LayoutBox>& boxes,
                  LayoutMemory* memory) {
  // Without a memory of its own, a layout starts afresh (no node names a previous one it has).
  thread_local LayoutMemory scratch_memory;
  LayoutMemory::State& state = memory ? *memory->state : *scratch_memory.state;
  // With before empty, every previous index fails its range check, even though this thread's
  // memory was used by other trees.
  if (!memory) state.before.clear();
  Solver solver(nodes, boxes, state);
  const LayoutStyle& st = nodes[root].style;
  Opt width = resolve(st.width, viewport.width);
  if (!width) width = viewport.width;
  // The viewport serves as the percentage base for the root. A height that does not resolve stays
  // open and follows from the content.
  Sizing sizing{width, resolve(st.height, viewport.height), viewport.width, viewport.height, viewport.width};
  Size size = solver.layout(root, sizing, true);
  // layout leaves a node's own rect to its caller, and the root has no parent to set it. It is
  // written before finish so that the stored copy includes it.
  solver.box(root).rect = {0, 0, size.width, size.height};
  solver.finish();
}

}  // namespace tandor::ui
