#pragma once
// Element values and their builders. A view is a plain function that returns a tree of these
// for one frame; the window lays the tree out, paints it and routes input to its listeners.
// Elements are values built for one frame and moved, never copied: every setter returns the
// element as an rvalue so that a chain on a temporary moves into its parent or out of a view,
// and `child(e)` takes `e`'s contents.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/ui/events.hpp"
#include "platform/ui/handles.hpp"
#include "platform/ui/style.hpp"

class QImage;

namespace tandor::ui {

class Element;
class PaintContext;

// Each later look overrides only what it sets.
using Look = std::function<void(Style&)>;

using Easing = std::function<float(float)>;
// A per-frame step: given the eased progress, changes a few style fields.
using AnimationStep = std::function<void(Style&, float t)>;

// Progress is kept by `id` (within the element's place in the tree) from the first frame that
// draws it; a one-shot animation then rests at its end, a repeating one starts over each period.
struct Animation {
  std::string id;
  std::chrono::nanoseconds duration{0};
  bool repeat = false;
  Easing easing;  // linear when empty
  // The least change of the eased value that shows (0: any). A repeating animation with one is
  // drawn again only once its value has moved that far, not on every refresh.
  float step = 0;
};

// Pixels shared by reference: decoded once, drawn by any number of elements.
using Picture = std::shared_ptr<const QImage>;
enum class ObjectFit { Fill, Contain, Cover };

using PaintFn = std::function<void(Rect bounds, PaintContext&)>;
// `state` is the element's own state, kept between frames while the element is drawn.
using CustomPaintFn = std::function<void(Rect bounds, std::any& state, PaintContext&)>;

struct DragPayload {
  std::type_index type = typeid(void);
  std::shared_ptr<const void> value;
};

class Element {
 public:
  enum class Kind { Box, Text, Image, Canvas, Custom };

  Element() = default;
  Element(Element&&) = default;
  Element& operator=(Element&&) = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // Identity and grouping.
  Element&& id(std::string v) { id_ = std::move(v); return std::move(*this); }
  Element&& group(std::string name) { group_ = std::move(name); return std::move(*this); }

  // Layout.
  Element&& block() { style_.layout.display = Display::Block; return std::move(*this); }
  Element&& flex() { style_.layout.display = Display::Flex; return std::move(*this); }
  Element&& flex_row() { flex(); style_.layout.direction = Direction::Row; return std::move(*this); }
  Element&& flex_col() { flex(); style_.layout.direction = Direction::Column; return std::move(*this); }
  Element&& hidden() { style_.layout.display = Display::None; return std::move(*this); }
  Element&& wrap() { style_.layout.wrap = Wrap::Wrap; return std::move(*this); }
  Element&& items(Align a) { style_.layout.align_items = a; return std::move(*this); }
  Element&& items_center() { return items(Align::Center); }
  Element&& self(Align a) { style_.layout.align_self = a; return std::move(*this); }
  Element&& justify(Justify j) { style_.layout.justify = j; return std::move(*this); }
  Element&& justify_center() { return justify(Justify::Center); }
  Element&& justify_between() { return justify(Justify::SpaceBetween); }
  Element&& content(AlignContent a) { style_.layout.align_content = a; return std::move(*this); }
  Element&& center() { items(Align::Center); return justify(Justify::Center); }
  Element&& grow(float g = 1) { style_.layout.grow = g; return std::move(*this); }
  Element&& shrink(float s = 1) { style_.layout.shrink = s; return std::move(*this); }
  Element&& no_shrink() { return shrink(0); }
  Element&& basis(Length l) { style_.layout.basis = l; return std::move(*this); }
  // flex: 1 1 0%
  Element&& flex_1() { grow(1); shrink(1); return basis(percent(0)); }
  Element&& w(Length l) { style_.layout.width = l; return std::move(*this); }
  Element&& h(Length l) { style_.layout.height = l; return std::move(*this); }
  Element&& w(float v) { return w(ui::px(v)); }
  Element&& h(float v) { return h(ui::px(v)); }
  Element&& size(float v) { w(v); return h(v); }
  Element&& size_full() { w(percent(100)); return h(percent(100)); }
  Element&& min_w(Length l) { style_.layout.min_width = l; return std::move(*this); }
  Element&& min_h(Length l) { style_.layout.min_height = l; return std::move(*this); }
  Element&& max_w(Length l) { style_.layout.max_width = l; return std::move(*this); }
  Element&& max_h(Length l) { style_.layout.max_height = l; return std::move(*this); }
  Element&& padding(Edges e) { style_.layout.padding = e; return std::move(*this); }
  Element&& p(float v) { return padding({v, v, v, v}); }
  Element&& px(float v) { style_.layout.padding.left = style_.layout.padding.right = v; return std::move(*this); }
  Element&& py(float v) { style_.layout.padding.top = style_.layout.padding.bottom = v; return std::move(*this); }
  Element&& margin(Edges e) { style_.layout.margin = e; return std::move(*this); }
  Element&& gap(float v) { style_.layout.row_gap = style_.layout.column_gap = v; return std::move(*this); }
  Element&& row_gap(float v) { style_.layout.row_gap = v; return std::move(*this); }
  Element&& column_gap(float v) { style_.layout.column_gap = v; return std::move(*this); }
  Element&& relative() { style_.layout.position = Position::Relative; return std::move(*this); }
  Element&& absolute() { style_.layout.position = Position::Absolute; return std::move(*this); }
  Element&& inset(float v) { style_.layout.inset = {ui::px(v), ui::px(v), ui::px(v), ui::px(v)}; return std::move(*this); }
  Element&& top(Length l) { style_.layout.inset.top = l; return std::move(*this); }
  Element&& right(Length l) { style_.layout.inset.right = l; return std::move(*this); }
  Element&& bottom(Length l) { style_.layout.inset.bottom = l; return std::move(*this); }
  Element&& left(Length l) { style_.layout.inset.left = l; return std::move(*this); }
  Element&& overflow_hidden() { style_.layout.overflow_x = style_.layout.overflow_y = Overflow::Hidden; return std::move(*this); }
  Element&& overflow_x(Overflow o) { style_.layout.overflow_x = o; return std::move(*this); }
  Element&& overflow_y(Overflow o) { style_.layout.overflow_y = o; return std::move(*this); }
  Element&& overflow_y_scroll() { return overflow_y(Overflow::Scroll); }

  // Look.
  Element&& bg(Fill f) { style_.background = std::move(f); return std::move(*this); }
  Element&& border(float width, Color c) {
    style_.layout.border = {width, width, width, width};
    style_.border_color = c;
    return std::move(*this);
  }
  Element&& border_widths(Edges e) { style_.layout.border = e; return std::move(*this); }
  Element&& border_color(Color c) { style_.border_color = c; return std::move(*this); }
  Element&& rounded(float r) { style_.radius = {r, r, r, r}; return std::move(*this); }
  Element&& rounded(Corners c) { style_.radius = c; return std::move(*this); }
  Element&& shadow(std::vector<Shadow> s) { style_.shadows = std::move(s); return std::move(*this); }
  Element&& opacity(float o) { style_.opacity = o; return std::move(*this); }
  Element&& cursor(Cursor c) { style_.cursor = c; return std::move(*this); }

  // Text (inherited by the subtree).
  Element&& font_family(std::string f) { style_.text.family = std::move(f); return std::move(*this); }
  Element&& text_size(float s) { style_.text.size = s; return std::move(*this); }
  Element&& font_weight(int w) { style_.text.weight = w; return std::move(*this); }
  Element&& text_color(Color c) { style_.text.color = c; return std::move(*this); }
  Element&& text_align(TextAlign a) { style_.text.align = a; return std::move(*this); }
  // One line, cut with "…" when it does not fit; lets the element shrink below its text.
  Element&& truncate() { style_.text.mode = TextMode::Ellipsis; return overflow_x(Overflow::Hidden); }
  Element&& single_line() { style_.text.mode = TextMode::SingleLine; return std::move(*this); }

  Element&& style(const Look& change) { change(style_); return std::move(*this); }

  // Children.
  Element&& child(Element& c) { children_.push_back(std::move(c)); return std::move(*this); }
  Element&& child(Element&& c) { children_.push_back(std::move(c)); return std::move(*this); }
  Element&& children(std::vector<Element> cs) {
    for (Element& c : cs) children_.push_back(std::move(c));
    return std::move(*this);
  }

  // Interaction looks, applied in the order base, focus, hover, pressed, drag-over.
  Element&& focus_look(Look l) { extras().focus_looks.push_back(std::move(l)); return std::move(*this); }
  Element&& hover(Look l) { extras().hover_looks.push_back(std::move(l)); return std::move(*this); }
  Element&& pressed(Look l) { extras().pressed_looks.push_back(std::move(l)); return std::move(*this); }
  Element&& group_hover(std::string group, Look l) { extras().group_hover_looks.emplace_back(std::move(group), std::move(l)); return std::move(*this); }
  Element&& group_pressed(std::string group, Look l) { extras().group_pressed_looks.emplace_back(std::move(group), std::move(l)); return std::move(*this); }
  // While a drag carrying a T is over the element.
  template <class T>
  Element&& drag_over(std::function<void(Style&, const T&)> look) {
    extras().drag_over_looks.push_back(
        {typeid(T), [look = std::move(look)](Style& s, const void* v) { look(s, *static_cast<const T*>(v)); }});
    return std::move(*this);
  }

  // Listeners.
  Element&& on_click(MouseListener l) { extras().click.push_back(std::move(l)); return std::move(*this); }
  Element&& on_mouse_down(MouseButton b, MouseListener l) { extras().mouse_down.push_back({b, std::move(l)}); return std::move(*this); }
  // Runs for presses outside the element, before the element under the pointer hears them.
  Element&& on_mouse_down_outside(MouseListener l) { extras().mouse_down_outside.push_back(std::move(l)); return std::move(*this); }
  // Runs while focus is on this element or inside it, after the elements inside.
  Element&& on_key_down(KeyListener l) { extras().key_down.push_back(std::move(l)); return std::move(*this); }
  Element&& on_hover(HoverListener l) { extras().hover.push_back(std::move(l)); return std::move(*this); }
  // A drag carrying a T released over the element.
  template <class T>
  Element&& on_drop(std::function<void(const T&, MouseEvent&, Window&)> l) {
    extras().drop.push_back({typeid(T), [l = std::move(l)](const void* v, MouseEvent& e, Window& w) {
                               l(*static_cast<const T*>(v), e, w);
                             }});
    return std::move(*this);
  }
  // Every pointer move of a drag carrying a T, wherever the pointer is, before hover handling.
  template <class T>
  Element&& on_drag_move(std::function<void(const T&, MouseEvent&, Window&)> l) {
    extras().drag_move.push_back({typeid(T), [l = std::move(l)](const void* v, MouseEvent& e, Window& w) {
                                    l(*static_cast<const T*>(v), e, w);
                                  }});
    return std::move(*this);
  }
  // Dragging from this element carries `value`; `preview` draws what follows the pointer.
  template <class T>
  Element&& on_drag(T value, std::function<Element(const T&, Window&)> preview) {
    auto shared = std::make_shared<const T>(std::move(value));
    extras().drag_source = DragSource{
        DragPayload{typeid(T), shared},
        [shared, preview = std::move(preview)](Window& w) { return preview(*shared, w); }};
    return std::move(*this);
  }

  // Focus and scrolling.
  Element&& track_focus(FocusHandle h) { extras().focus = std::move(h); return std::move(*this); }
  Element&& tab_stop(int index) { extras().tab_index = index; return std::move(*this); }
  Element&& track_scroll(ScrollHandle h) { extras().scroll = std::move(h); return std::move(*this); }
  // On a scroller whose edges are painted over: what the focus scrolls into view ends this far
  // inside them, or as far as it fits.
  Element&& reveal_margin(Edges e) { extras().reveal_margin = e; return std::move(*this); }
  // Floats over what comes before it in the tree: no tab stop it covers takes the focus.
  Element&& occluding() { extras().occluding = true; return std::move(*this); }
  // A popup: with its subtree, painted after and hit-tested before everything else in the
  // window, outside every clip of its ancestors, wherever it is placed. It occludes, and takes
  // the pointer over its box.
  Element&& top_layer() { extras().top_layer = true; return std::move(*this); }
  // Pressing and dragging here moves the window, as a native caption does.
  Element&& window_drag_area() { extras().drag_area = true; return std::move(*this); }

  Element&& animate(Animation a, AnimationStep step) { extras().animations.push_back({std::move(a), std::move(step)}); return std::move(*this); }
  // The element's opacity is the animation's eased value, and nothing else of it changes: while
  // the clip around it hides it wholly, frames leave it alone.
  Element&& animate_opacity(Animation a) {
    extras().animations.push_back({std::move(a), [](Style& s, float t) { s.opacity = t; }, true});
    return std::move(*this);
  }

  // The subtree was built from what `key` names and nothing else: a later tree may take it over
  // in place of building it again (see Window::keep).
  Element&& keep_as(std::string key) { extras().keep_key = std::move(key); return std::move(*this); }
  // Stands for the last tree's kept subtree at `node`, which the next frame puts here.
  Element&& kept_from(std::size_t node) { extras().kept_node = node; return std::move(*this); }

  // For the window.
  struct DragSource {
    DragPayload payload;
    std::function<Element(Window&)> preview;
  };
  struct TypedListener {
    std::type_index type;
    std::function<void(const void*, MouseEvent&, Window&)> fn;
  };
  struct TypedLook {
    std::type_index type;
    std::function<void(Style&, const void*)> apply;
  };
  struct ButtonListener {
    MouseButton button;
    MouseListener fn;
  };
  struct Extras {
    std::vector<Look> focus_looks, hover_looks, pressed_looks;
    std::vector<std::pair<std::string, Look>> group_hover_looks, group_pressed_looks;
    std::vector<TypedLook> drag_over_looks;
    std::vector<MouseListener> click;
    std::vector<ButtonListener> mouse_down;
    std::vector<MouseListener> mouse_down_outside;
    std::vector<KeyListener> key_down;
    std::vector<HoverListener> hover;
    std::vector<TypedListener> drop, drag_move;
    std::optional<DragSource> drag_source;
    std::optional<FocusHandle> focus;
    std::optional<int> tab_index;
    std::optional<ScrollHandle> scroll;
    Edges reveal_margin;
    bool occluding = false;
    bool top_layer = false;
    bool drag_area = false;
    struct Animated {
      Animation animation;
      AnimationStep step;
      bool opacity_only = false;
    };
    std::vector<Animated> animations;
    std::string keep_key;
    std::size_t kept_node = static_cast<std::size_t>(-1);
  };

  Kind kind() const { return kind_; }
  const std::string& element_id() const { return id_; }
  const std::string& group_name() const { return group_; }
  Style& style_ref() { return style_; }
  const Style& style_ref() const { return style_; }
  std::vector<Element>& child_list() { return children_; }
  const std::string& text_content() const { return text_; }
  const Picture& picture() const { return picture_; }
  ObjectFit fit() const { return fit_; }
  const PaintFn& paint_fn() const { return paint_; }
  const CustomPaintFn& custom_fn() const { return custom_; }
  const Extras* extras_or_null() const { return extras_.get(); }
  Extras* extras_or_null() { return extras_.get(); }

  friend Element text(std::string s);
  friend Element image(Picture p, ObjectFit fit);
  friend Element canvas(PaintFn paint);
  friend Element custom(CustomPaintFn paint);

 private:
  Extras& extras() {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
  }

  Kind kind_ = Kind::Box;
  std::string id_;
  std::string group_;
  Style style_;
  std::vector<Element> children_;
  std::string text_;
  Picture picture_;
  ObjectFit fit_ = ObjectFit::Fill;
  PaintFn paint_;
  CustomPaintFn custom_;
  std::unique_ptr<Extras> extras_;
};

inline Element div() { return Element(); }
// A run of text in the inherited text style.
Element text(std::string s);
// A picture sized by its style, or by its pixels when the style leaves a size auto.
Element image(Picture p, ObjectFit fit = ObjectFit::Fill);
// A leaf whose paint step draws into its bounds.
Element canvas(PaintFn paint);
// A leaf with its own state kept by the window between frames.
Element custom(CustomPaintFn paint);

}  // namespace tandor::ui
