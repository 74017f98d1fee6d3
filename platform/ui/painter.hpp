#pragma once
// Paints a laid-out frame with QPainter, in tree order (top layers last): shadows, fill, border,
// content, children.

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <deque>

#include "platform/ui/cover.hpp"
#include "platform/ui/element_states.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/picture_cache.hpp"
#include "platform/ui/shadow_cache.hpp"
#include "platform/ui/text_cache.hpp"

namespace tandor::ui {

class Window;

// The live element's layer while the element paints: what lies below the element, with the
// element painted on. Where the layer still holds the element's last frame, the element may
// repaint only what changed since: it takes the offer, then clears each place it paints again
// back to what lies below. Otherwise its whole area is cleared before it paints anything, as for
// any repaint.
class LiveRepaint {
 public:
  // `kept`: whether the layer holds the element's last frame over `below` across `area` (device
  // pixels).
  LiveRepaint(QImage& layer, const QImage& below, const QRegion& area, bool kept);
  // Whether the element repaints in part from now on.
  bool take();
  // Clears `device` for the element to paint again, once it has taken the offer.
  void clear(const QRect& device);
  // Clears the whole area, unless the element took the offer or it was cleared already.
  void settle();
  bool taken() const { return taken_; }
  // What the element cleared, after taking the offer: all of the layer that changed.
  const std::vector<QRect>& cleared() const { return cleared_; }

 private:
  void wipe(const QRect& r);

  QImage& layer_;
  const QImage& below_;
  const QRegion& area_;
  bool offered_;
  bool taken_ = false;
  bool settled_ = false;
  std::vector<QRect> cleared_;
};

// What a canvas or custom element's paint step draws with.
class PaintContext {
 public:
  PaintContext(QPainter& painter, Window& window, float scale, PictureCache& pictures, ElementKey element = 0,
               const Cover* cover = nullptr, LiveRepaint* live = nullptr)
      : painter_(painter), window_(window), scale_(scale), pictures_(pictures), element_(element), cover_(cover),
        live_(live) {}
  QPainter& painter() {
    if (live_) live_->settle();
    return painter_;
  }
  Window& window() { return window_; }
  float scale_factor() const { return scale_; }
  // The element being painted, for `Window::request_repaint`.
  ElementKey element() const { return element_; }
  // Whether content above the element hides all of `device` (window device pixels) this frame:
  // what is painted there cannot show, so it may be left out.
  bool covered(const QRect& device) const { return cover_ && cover_->covers(device); }
  // Whether the element may repaint only what changed since its last frame: its pixels from then
  // are still in place outside what it clears with `repaint`. Asked before it paints anything;
  // without it, or when this answers false, the element paints its whole area.
  bool repaint_in_part() { return live_ && live_->take(); }
  // Clears `device` (window device pixels) for the element to paint it again, after
  // `repaint_in_part`.
  void repaint(const QRect& device) {
    if (live_) live_->clear(device);
  }
  void fill_quad(const Rect& r, const Fill& fill, const Corners& radius = {}, float border_width = 0,
                 Color border = {});
  void stroke_path(const QPainterPath& path, float width, Color color);

 private:
  QPainter& painter_;
  Window& window_;
  float scale_;
  PictureCache& pictures_;
  ElementKey element_;
  const Cover* cover_;
  LiveRepaint* live_;
};

// Which part of a frame a pass paints, around the one element that paints itself again on its
// own (the live element): everything, what lies below it, it alone, or what lies above it.
enum class Layer { All, Below, Live, Above };

struct PaintPass {
  Layer layer = Layer::All;
  std::size_t live = kNoNode;
  const QRegion* region = nullptr;  // device pixels; everywhere when null
  const Cover* cover = nullptr;     // where what the pass paints is hidden
  LiveRepaint* live_layer = nullptr;  // for the live pass
};

// A rectangle in logical pixels as the device pixels it touches.
QRect device_rect(const Rect& r, float scale);

class Painter {
 public:
  Painter(TextCache& text, ShadowCache& shadows, PictureCache& pictures)
      : text_(text), shadows_(shadows), pictures_(pictures) {}
  void paint(QPainter& painter, Frame& frame, Window& window, ElementStates& states, std::uint64_t frame_number,
             float scale, const PaintPass& pass = {});

 private:
  void paint_node(std::size_t i);
  void paint_top_layer(std::size_t root);
  void paint_group(std::size_t i, bool own);
  // The node's own box and content (when `own`) and its children, under its clip.
  void paint_contents(std::size_t i, bool own);
  void paint_own(FrameNode& n);
  void paint_box(const FrameNode& n);
  void paint_text(const FrameNode& n);
  void paint_image(const FrameNode& n);

  TextCache& text_;
  ShadowCache& shadows_;
  PictureCache& pictures_;
  QPainter* painter_ = nullptr;
  Frame* frame_ = nullptr;
  Window* window_ = nullptr;
  ElementStates* states_ = nullptr;
  std::uint64_t frame_number_ = 0;
  float scale_ = 1;
  PaintPass pass_;
  bool passed_live_ = false;
  std::size_t layer_root_ = kNoNode;  // the top layer being painted
  std::deque<QImage> group_layers_;  // grows without moving the pictures being painted
  std::size_t group_depth_ = 0;
};

}  // namespace tandor::ui
