#pragma once
// An element's whole style: its layout half plus what the painter reads. Plain values, no Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/digest_feed.hpp"
#include "common/field_count.hpp"
#include "platform/ui/layout_style.hpp"

namespace tandor::ui {

struct Color {
  float r = 0, g = 0, b = 0, a = 0;  // 0..1, not premultiplied
  static Color rgb(std::uint32_t hex, float alpha = 1.0f) {
    return {static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
            static_cast<float>(hex & 0xff) / 255.0f, alpha};
  }
  friend bool operator==(const Color&, const Color&) = default;
};

inline void feed_digest(DigestFeed& d, const Color& c) {
  static_assert(field_count<Color>() == 4, "Color has a new field: feed it here");
  d.real(c.r);
  d.real(c.g);
  d.real(c.b);
  d.real(c.a);
}

// A two-stop linear gradient; the angle follows CSS (0 points up, 90 to the right).
struct LinearGradient {
  float angle_deg = 180;
  Color from;
  float from_stop = 0;  // 0..1 along the gradient line
  Color to;
  float to_stop = 1;
  friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};

inline void feed_digest(DigestFeed& d, const LinearGradient& g) {
  static_assert(field_count<LinearGradient>() == 5, "LinearGradient has a new field: feed it here");
  d.real(g.angle_deg);
  feed_digest(d, g.from);
  d.real(g.from_stop);
  feed_digest(d, g.to);
  d.real(g.to_stop);
}

using Fill = std::variant<std::monostate, Color, LinearGradient>;

inline void feed_digest(DigestFeed& d, const Fill& f) {
  static_assert(std::variant_size_v<Fill> == 3, "Fill has a new kind: feed it here");
  d.number(f.index());
  if (const Color* c = std::get_if<Color>(&f)) feed_digest(d, *c);
  if (const LinearGradient* g = std::get_if<LinearGradient>(&f)) feed_digest(d, *g);
}

struct Shadow {
  Color color;
  float offset_x = 0;
  float offset_y = 0;
  float blur = 0;
  float spread = 0;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

inline void feed_digest(DigestFeed& d, const Shadow& s) {
  static_assert(field_count<Shadow>() == 5, "Shadow has a new field: feed it here");
  feed_digest(d, s.color);
  d.real(s.offset_x);
  d.real(s.offset_y);
  d.real(s.blur);
  d.real(s.spread);
}

struct Corners {
  float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
  bool any() const { return top_left > 0 || top_right > 0 || bottom_right > 0 || bottom_left > 0; }
  friend bool operator==(const Corners&, const Corners&) = default;
};

inline void feed_digest(DigestFeed& d, const Corners& c) {
  static_assert(field_count<Corners>() == 4, "Corners has a new field: feed it here");
  d.real(c.top_left);
  d.real(c.top_right);
  d.real(c.bottom_right);
  d.real(c.bottom_left);
}

enum class Cursor { Arrow, PointingHand, Grab, Grabbing, Text, Move };

enum class TextAlign { Left, Center, Right };
// Wrap breaks lines at the box's width; the single-line modes keep one line and clip or end in "…".
enum class TextMode { Wrap, SingleLine, Ellipsis };

// Text properties are inherited: unset fields take the parent's value.
struct TextStyle {
  std::optional<std::string> family;
  std::optional<float> size;
  std::optional<int> weight;  // 100..900
  std::optional<Color> color;
  std::optional<TextAlign> align;
  std::optional<TextMode> mode;
};

struct Style {
  LayoutStyle layout;
  Fill background;
  Color border_color;
  Corners radius;
  std::vector<Shadow> shadows;
  float opacity = 1;
  std::optional<Cursor> cursor;
  TextStyle text;
};

// What a node's own painting reads of its style. The rest comes in otherwise: the opacity as
// drawn (with its ancestors'), the text resolved (ResolvedText), the box as laid out; the
// cursor paints nothing.
inline void feed_paint_digest(DigestFeed& d, const Style& s) {
  static_assert(field_count<Style>() == 8, "Style has a new field: feed it here if painting reads it");
  feed_digest(d, s.background);
  feed_digest(d, s.border_color);
  feed_digest(d, s.layout.border);
  feed_digest(d, s.layout.padding);
  feed_digest(d, s.radius);
  d.number(s.shadows.size());
  for (const Shadow& shadow : s.shadows) feed_digest(d, shadow);
}

}  // namespace tandor::ui
