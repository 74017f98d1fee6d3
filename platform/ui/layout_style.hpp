#pragma once
// The layout half of an element's style: what the flex solver reads. Plain values, no Qt.
// Sizes are border-box sizes (padding and border count inside a width or height).

#include "platform/ui/geometry.hpp"

namespace tandor::ui {

struct Length {
  enum class Kind { Auto, Px, Percent };
  Kind kind = Kind::Auto;
  float value = 0;

  bool is_auto() const { return kind == Kind::Auto; }
  friend bool operator==(const Length&, const Length&) = default;
};

inline Length px(float v) { return {Length::Kind::Px, v}; }
// `v` in percent: percent(100) is the whole of the containing box.
inline Length percent(float v) { return {Length::Kind::Percent, v}; }
inline Length auto_length() { return {}; }

// Block stacks children vertically at full width and never flexes them.
enum class Display { Block, Flex, None };
enum class Position { Relative, Absolute };
enum class Direction { Row, Column };
enum class Wrap { NoWrap, Wrap };
// Auto is meaningful only for align-self, where it defers to the parent's align-items.
enum class Align { Auto, Start, End, Center, Stretch };
enum class Justify { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignContent { Stretch, Start, End, Center, SpaceBetween, SpaceAround };
enum class Overflow { Visible, Hidden, Scroll };

struct Edges {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
  float horizontal() const { return left + right; }
  float vertical() const { return top + bottom; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

struct Insets {
  Length top;
  Length right;
  Length bottom;
  Length left;
  friend bool operator==(const Insets&, const Insets&) = default;
};

struct LayoutStyle {
  Display display = Display::Block;
  Position position = Position::Relative;
  Direction direction = Direction::Row;
  Wrap wrap = Wrap::NoWrap;
  Align align_items = Align::Stretch;
  Align align_self = Align::Auto;
  Justify justify = Justify::Start;
  AlignContent align_content = AlignContent::Stretch;
  float grow = 0;
  float shrink = 1;
  Length basis;
  Length width;
  Length height;
  Length min_width;
  Length min_height;
  Length max_width;
  Length max_height;
  Edges padding;
  Edges margin;
  Edges border;
  float row_gap = 0;
  float column_gap = 0;
  Insets inset;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  friend bool operator==(const LayoutStyle&, const LayoutStyle&) = default;
};

}  // namespace tandor::ui
