/*
 * Builds the non-box elements: each function starts from a default Element, sets its kind and
 * moves in the content for that kind, leaving style to the chained setters.
 */
#include "platform/ui/element.hpp"

namespace tandor::ui {

Element text(std::string s) {
  Element e;
  e.kind_ = Element::Kind::Text;
  e.text_ = std::move(s);
  return e;
}

Element image(Picture p, ObjectFit fit) {
  Element e;
  e.kind_ = Element::Kind::Image;
  e.picture_ = std::move(p);
  e.fit_ = fit;
  return e;
}

Element canvas(PaintFn paint) {
  Element e;
  e.kind_ = Element::Kind::Canvas;
  e.paint_ = std::move(paint);
  return e;
}

Element custom(CustomPaintFn paint) {
  Element e;
  e.kind_ = Element::Kind::Custom;
  e.custom_ = std::move(paint);
  return e;
}

}  // namespace tandor::ui
