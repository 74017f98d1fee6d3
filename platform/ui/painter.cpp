/*
 * Walks the frame's nodes depth first from node 0 and draws them through whichever QPainter
 * `painter_` points at. paint_node decides whether a node is visible and belongs to the current
 * pass, paint_group sends a translucent subtree through a picture of its own, and paint_contents
 * draws the node and then recurses into its children under its clip. In the live pass a
 * LiveRepaint governs the old pixels: either the element takes the offer to keep them or the first
 * ordinary drawing wipes the area, and whichever comes first holds for the rest of the pass.
 */
#include "platform/ui/painter.hpp"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/shapes.hpp"
#include "platform/ui/window.hpp"

namespace tandor::ui {
namespace {

// The node's rectangle inside its border, with a size of zero where the borders are wider than the
// node.
Rect padding_box(const FrameNode& n) {
  const Edges& b = n.element->style_ref().layout.border;
  return {n.rect.x + b.left, n.rect.y + b.top, std::max(0.0f, n.rect.width - b.horizontal()),
          std::max(0.0f, n.rect.height - b.vertical())};
}

// Each corner shrinks by the wider of the two borders that meet there: a radius of 8 between
// borders of 1 and 3 leaves 5. A border wider than the radius leaves a square corner.
Corners inner_radii(const Corners& outer, const Edges& b) {
  return {std::max(0.0f, outer.top_left - std::max(b.left, b.top)),
          std::max(0.0f, outer.top_right - std::max(b.right, b.top)),
          std::max(0.0f, outer.bottom_right - std::max(b.right, b.bottom)),
          std::max(0.0f, outer.bottom_left - std::max(b.left, b.bottom))};
}

// Whether the box under a node's content draws anything: over a live element that keeps its
// pixels, it would draw over them.
bool paints_box(const Style& s) {
  const Edges& b = s.layout.border;
  // Any background other than monostate counts, even a fully transparent colour, while a border
  // needs both alpha and a width.
  return !s.shadows.empty() || !std::holds_alternative<std::monostate>(s.background) ||
         (s.border_color.a > 0 && (b.left > 0 || b.top > 0 || b.right > 0 || b.bottom > 0));
}

}  // namespace

// Keeps references to both images and the region, so all three must outlive this object.
LiveRepaint::LiveRepaint(QImage& layer, const QImage& below, const QRegion& area, bool kept)
    : layer_(layer), below_(below), area_(area), offered_(kept) {}

bool LiveRepaint::take() {
  // Once settled, the old pixels are gone and the offer can no longer be taken. Asking again after
  // taking it still gives true.
  if (!offered_ || settled_) return false;
  taken_ = true;
  return true;
}

void LiveRepaint::clear(const QRect& device) {
  if (!taken_) return;
  // wipe does no bounds check of its own, so the rectangle is cut to the layer first.
  const QRect r = device & layer_.rect();
  if (r.isEmpty()) return;
  wipe(r);
  cleared_.push_back(r);
}

void LiveRepaint::settle() {
  // Must act only once, and before any drawing: a second wipe would erase what the element has
  // just painted.
  if (settled_ || taken_) return;
  settled_ = true;
  // An empty intersection has its bottom above its top, so wipe copies no rows for it.
  for (const QRect& r : area_) wipe(r & layer_.rect());
}

// Copies the rows of `r` from the picture below. One stride and one offset serve both images, so
// they must have the same size and layout with 4 bytes per pixel.
void LiveRepaint::wipe(const QRect& r) {
  uchar* bits = layer_.bits();
  const uchar* from = below_.constBits();
  const qsizetype stride = layer_.bytesPerLine();
  const auto width = static_cast<std::size_t>(r.width()) * 4;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const qsizetype at = y * stride + r.left() * 4;
    std::memcpy(bits + at, from + at, width);
  }
}

void PaintContext::fill_quad(const Rect& r, const Fill& fill, const Corners& radius, float border_width, Color border) {
  // Drawing without having taken the offer means a full repaint, so the last frame's pixels must
  // go first. After the offer is taken this does nothing.
  if (live_) live_->settle();
  pictures_.box(painter_, r, fill, fit_radii(r, radius), {border_width, border_width, border_width, border_width}, border,
                scale_);
}

void PaintContext::stroke_path(const QPainterPath& path, float width, Color color) {
  if (live_) live_->settle();
  QPen pen(to_qcolor(color), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(4);
  painter_.strokePath(path, pen);
}

QRect device_rect(const Rect& r, float scale) {
  // Rounds outwards: x 1.5 and width 2 at scale 1.5 span 2.25 to 5.25, giving left 2 and width 4.
  // floor rather than a cast keeps negative positions right, so -0.5 becomes -1.
  const int left = static_cast<int>(std::floor(r.x * scale)), top = static_cast<int>(std::floor(r.y * scale));
  const int right = static_cast<int>(std::ceil(r.right() * scale)), bottom = static_cast<int>(std::ceil(r.bottom() * scale));
  return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void Painter::paint(QPainter& painter, Frame& frame, Window& window, ElementStates& states, std::uint64_t frame_number,
                    float scale, const PaintPass& pass) {
  // Everything below reads these members instead of taking arguments. They are set anew on each
  // call, and what `pass` points to must last until the call ends.
  painter_ = &painter;
  frame_ = &frame;
  window_ = &window;
  states_ = &states;
  frame_number_ = frame_number;
  scale_ = scale;
  pass_ = pass;
  passed_live_ = false;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (frame.nodes.empty()) return;
  layer_root_ = kNoNode;
  paint_node(0);
  // The live element is never in a top layer: they all lie above it.
  if (pass.layer == Layer::Below || pass.layer == Layer::Live) return;
  for (std::size_t root : frame.top_layers) paint_top_layer(root);
}

// Painted where its ancestors put it, faded as they are, but clipped by none of them.
void Painter::paint_top_layer(std::size_t root) {
  float opacity = 1;
  // The walk from node 0 skipped this root, so what its ancestors impose is gathered here:
  // opacities multiply, 0.5 inside 0.5 giving 0.25, and one undisplayed ancestor hides it. The
  // root's own style is left to paint_node.
  for (std::size_t a = frame_->nodes[root].parent; a != kNoNode; a = frame_->nodes[a].parent) {
    const Style& s = frame_->nodes[a].element->style_ref();
    if (s.layout.display == Display::None) return;
    opacity *= s.opacity;
  }
  if (opacity <= 0) return;
  QPainter& p = *painter_;
  p.save();
  p.setOpacity(p.opacity() * opacity);
  // Lets this one root past the check at the top of paint_node. Other top layers nested in it are
  // still skipped there.
  layer_root_ = root;
  paint_node(root);
  layer_root_ = kNoNode;
  p.restore();
}

void Painter::paint_node(std::size_t i) {
  FrameNode& n = frame_->nodes[i];
  // A top layer is painted after the rest, on its own.
  if (i != layer_root_ && n.starts_layer()) return;
  // Nothing of the subtree can show: skip it (a long scrolled list paints only what is in view).
  // Asked before the style, which lies elsewhere in memory, for each of thousands of nodes.
  if (!n.extent.intersects(n.clip)) return;
  if (pass_.region && !pass_.region->intersects(device_rect(n.extent.intersected(n.clip), scale_))) return;
  const Style& s = n.element->style_ref();
  if (s.layout.display == Display::None || s.opacity <= 0) return;
  // Whether the node's own box and content belong to this pass; an ancestor of the live element
  // that does not paint itself still clips and fades what it holds.
  bool own = true;
  const std::size_t live = pass_.live;
  // A subtree occupies the indices from `i` up to but not including `n.end`: with `i` 2 and end 9,
  // a live node 5 is inside and 9 is not.
  const bool holds_live = live != kNoNode && i < live && live < n.end;
  switch (pass_.layer) {
    case Layer::All: break;
    case Layer::Below:
      // Nodes are visited in paint order, so everything reached after the live element lies above
      // it and is left out.
      if (passed_live_) return;
      if (i == live) {
        passed_live_ = true;
        return;
      }
      break;
    case Layer::Live:
      // Only the live element and its ancestors are entered. The ancestors draw nothing
      // themselves.
      if (i != live && !holds_live) return;
      own = i == live;
      break;
    case Layer::Above:
      if (i == live) return;
      // What paints before the live element belongs to the pass below. An ancestor is still
      // entered, without its own box, because later children of it may lie above the live element.
      if (frame_->painted_before(i, live)) {
        if (!holds_live) return;
        own = false;
      }
      break;
  }
  QPainter& p = *painter_;
  // Without children nothing in a subtree can overlap, so a faded painter is enough and the extra
  // picture is saved.
  if (s.opacity < 1 && !n.children.empty()) {
    paint_group(i, own);
    return;
  }
  bool saved = s.opacity < 1;
  if (saved) {
    p.save();
    p.setOpacity(p.opacity() * s.opacity);
  }
  paint_contents(i, own);
  if (saved) p.restore();
}

// A translucent node with children is painted whole into a layer of its own and that is blended
// once: where its children overlap, the one on top hides the one below, as with opacity in CSS,
// instead of each showing through.
void Painter::paint_group(std::size_t i, bool own) {
  FrameNode& n = frame_->nodes[i];
  QPainter& p = *painter_;
  QRect area = device_rect(n.extent.intersected(n.clip), scale_);
  if (pass_.region) area &= pass_.region->boundingRect();
  if (const QPaintDevice* device = p.device()) area &= QRect(0, 0, device->width(), device->height());
  if (area.isEmpty()) return;
  // One picture per depth of nested groups, kept and grown for the frames after: a fading list
  // would otherwise allocate a picture for every row on every frame.
  if (group_layers_.size() <= group_depth_) group_layers_.resize(group_depth_ + 1);
  QImage& layer = group_layers_[group_depth_];
  if (layer.width() < area.width() || layer.height() < area.height()) {
    // Grows to the larger of old and new in each direction: a picture of 300 by 20 asked for 100
    // by 50 becomes 300 by 50, so differing sizes do not make it reallocate back and forth.
    layer = QImage(std::max(layer.width(), area.width()), std::max(layer.height(), area.height()),
                   QImage::Format_ARGB32_Premultiplied);
  }
  const QRect used(QPoint(0, 0), area.size());
  {
    QPainter lp(&layer);
    // The picture still holds an earlier group. Source mode overwrites it with transparency, where
    // blending a transparent colour over it would change nothing.
    lp.setCompositionMode(QPainter::CompositionMode_Source);
    lp.fillRect(used, Qt::transparent);
    lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
    lp.setClipRect(used);
    lp.setRenderHints(p.renderHints());
    lp.setTransform(p.worldTransform() * QTransform::fromTranslate(-area.x(), -area.y()));
    // The descendants draw through `painter_`, so it points at the group's picture meanwhile and
    // must be put back before `lp` is destroyed. The raised depth gives a nested group a different
    // picture and tells paint_own that it is not drawing straight into the live layer.
    painter_ = &lp;
    ++group_depth_;
    paint_contents(i, own);
    --group_depth_;
    painter_ = &p;
  }
  p.save();
  // The node's opacity is applied only here. Its contents were painted without it.
  p.setOpacity(p.opacity() * n.element->style_ref().opacity);
  p.resetTransform();
  p.drawImage(area.topLeft(), layer, used);
  p.restore();
}

void Painter::paint_contents(std::size_t i, bool own) {
  FrameNode& n = frame_->nodes[i];
  const Style& s = n.element->style_ref();
  QPainter& p = *painter_;
  // Drawn before the clip is set: overflow cuts the children, not the node's own box or content.
  if (own) paint_own(n);
  if (!n.children.empty()) {
    const LayoutStyle& l = s.layout;
    bool clips = l.overflow_x != Overflow::Visible || l.overflow_y != Overflow::Visible;
    if (clips) {
      p.save();
      Rect pad = padding_box(n);
      Corners radii = inner_radii(fit_radii(n.rect, s.radius), l.border);
      // A rounded clip needs both axes to clip and some roundness left inside the border. A radius
      // of 4 within a border of 4 leaves none and takes the rectangular clip.
      if (radii.any() && l.overflow_x != Overflow::Visible && l.overflow_y != Overflow::Visible) {
        p.setClipPath(rounded_rect_path(pad, radii), Qt::IntersectClip);
      } else {
        Rect clip = frame_->nodes[n.children.front()].clip;
        p.setClipRect(QRectF(clip.x, clip.y, clip.width, clip.height), Qt::IntersectClip);
      }
    }
    for (std::size_t c : n.children) paint_node(c);
    if (clips) p.restore();
  }
}

void Painter::paint_own(FrameNode& n) {
  QPainter& p = *painter_;
  if (pass_.live_layer && paints_box(n.element->style_ref())) pass_.live_layer->settle();
  paint_box(n);
  switch (n.element->kind()) {
    case Element::Kind::Text: paint_text(n); break;
    case Element::Kind::Image: paint_image(n); break;
    case Element::Kind::Canvas: {
      PaintContext ctx(p, *window_, scale_, pictures_, n.key, pass_.cover);
      p.save();
      // The window is told which element is painting just for the length of the callback, so the
      // two calls must stay on either side of it. The save and restore undo whatever the callback
      // does to the painter.
      window_->painting(n.key);
      n.element->paint_fn()(n.rect, ctx);
      window_->painting(0);
      p.restore();
      break;
    }
    case Element::Kind::Custom: {
      // Only what paints straight into the live layer can keep its pixels there.
      LiveRepaint* live = group_depth_ == 0 && p.opacity() == 1 ? pass_.live_layer : nullptr;
      // In a group or under a fade the context gets no live layer and could not wipe the old
      // pixels later, so they are wiped now.
      if (pass_.live_layer && !live) pass_.live_layer->settle();
      PaintContext ctx(p, *window_, scale_, pictures_, n.key, pass_.cover, live);
      // A reference into the stored states, looked up by the node's key, so what the callback
      // writes to it goes to the store and not to a copy.
      std::any& state = states_->get(key_of(n.key, "#custom"), frame_number_);
      p.save();
      window_->painting(n.key);
      n.element->custom_fn()(n.rect, state, ctx);
      window_->painting(0);
      p.restore();
      break;
    }
    case Element::Kind::Box: break;
  }
}

void Painter::paint_box(const FrameNode& n) {
  const Style& s = n.element->style_ref();
  QPainter& p = *painter_;
  // CSS paints the first shadow on top.
  for (auto it = s.shadows.rbegin(); it != s.shadows.rend(); ++it) {
    const ShadowImage& img = shadows_.get({n.rect.width, n.rect.height}, fit_radii(n.rect, s.radius), *it, scale_);
    // The picture reaches past the node by spread and pad: with the node at x 100, offset 2,
    // spread 4 and pad 10 it starts at 88.
    p.drawImage(QPointF(n.rect.x + it->offset_x - it->spread - img.pad, n.rect.y + it->offset_y - it->spread - img.pad),
                img.image);
  }
  pictures_.box(p, n.rect, s.background, fit_radii(n.rect, s.radius), s.layout.border, s.border_color, scale_);
}

void Painter::paint_text(const FrameNode& n) {
  Rect box = content_box(n);
  const ShapedText& shaped = text_.shape(n.text, n.element->text_content(), box.width);
  QPainter& p = *painter_;
  p.setPen(to_qcolor(n.text.color));
  for (const ShapedLine& line : shaped.lines) {
    float dx = 0;
    // In a box 100 wide, a line of 60 starts at 20 when centred and at 40 when right-aligned. A
    // line wider than the box gives a negative offset and, centred, sticks out equally on both
    // sides.
    if (n.text.align == TextAlign::Center) dx = (box.width - line.width) / 2;
    if (n.text.align == TextAlign::Right) dx = box.width - line.width;
    if (shaped.run_scale == 1) {
      for (const QGlyphRun& run : line.runs) p.drawGlyphRun(QPointF(box.x + dx, box.y), run);
      continue;
    }
    p.save();
    // Moved before scaling, so the position stays in unscaled units and only the glyphs are
    // resized.
    p.translate(box.x + dx, box.y);
    p.scale(shaped.run_scale, shaped.run_scale);
    for (const QGlyphRun& run : line.runs) p.drawGlyphRun(QPointF(0, 0), run);
    p.restore();
  }
}

void Painter::paint_image(const FrameNode& n) {
  const Picture& pic = n.element->picture();
  if (!pic || pic->isNull()) return;
  Rect box = content_box(n);
  QPainter& p = *painter_;
  // Size in logical pixels: a picture 200 pixels wide with a ratio of 2 counts as 100.
  float iw = static_cast<float>(pic->width() / pic->devicePixelRatio());
  float ih = static_cast<float>(pic->height() / pic->devicePixelRatio());
  QRectF target(box.x, box.y, box.width, box.height);
  ObjectFit fit = n.element->fit();
  if (fit != ObjectFit::Fill && iw > 0 && ih > 0) {
    // Cover takes the larger factor and fills the box, other fits the smaller and stay inside it.
    // A 100 by 50 picture in a 50 by 50 box keeps its size under Cover and starts 25 left of the
    // box; otherwise it becomes 50 by 25 and starts 12.5 down.
    float k = fit == ObjectFit::Cover ? std::max(box.width / iw, box.height / ih) : std::min(box.width / iw, box.height / ih);
    float w = iw * k, h = ih * k;
    target = QRectF(box.x + (box.width - w) / 2, box.y + (box.height - h) / 2, w, h);
  }
  const Corners& radius = n.element->style_ref().radius;
  // The flag is set where the picture may reach past the box, as with Cover, or where a corner is
  // rounded.
  pictures_.image(p, *pic, target, box, fit_radii(box, radius), fit == ObjectFit::Cover || radius.any(), scale_);
}

}  // namespace tandor::ui
