#pragma once
// An element's whole style: its layout half plus what the painter reads. Plain values, no Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

// A two-stop linear gradient; the angle follows CSS (0 points up, 90 to the right).
struct LinearGradient {
  float angle_deg = 180;
  Color from;
  float from_stop = 0;  // 0..1 along the gradient line
  Color to;
  float to_stop = 1;
  friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};

using Fill = std::variant<std::monostate, Color, LinearGradient>;

struct Shadow {
  Color color;
  float offset_x = 0;
  float offset_y = 0;
  float blur = 0;
  float spread = 0;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

struct Corners {
  float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
  bool any() const { return top_left > 0 || top_right > 0 || bottom_right > 0 || bottom_left > 0; }
  friend bool operator==(const Corners&, const Corners&) = default;
};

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

}  // namespace tandor::ui
