#pragma once
// The layout half of an element's style: what the flex solver reads. Plain values, no Qt.
// Sizes are border-box sizes (padding and border count inside a width or height).

#include "common/digest_feed.hpp"
#include "common/field_count.hpp"
#include "platform/ui/geometry.hpp"

namespace tandor::ui {

struct Length {
  enum class Kind { Auto, Px, Percent };
  Kind kind = Kind::Auto;
  float value = 0;

  bool is_auto() const { return kind == Kind::Auto; }
  friend bool operator==(const Length&, const Length&) = default;
};

inline void feed_digest(DigestFeed& d, const Length& l) {
  static_assert(field_count<Length>() == 2, "Length has a new field: feed it here");
  d.choice(l.kind);
  d.real(l.value);
}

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

inline void feed_digest(DigestFeed& d, const Edges& e) {
  static_assert(field_count<Edges>() == 4, "Edges has a new field: feed it here");
  d.real(e.top);
  d.real(e.right);
  d.real(e.bottom);
  d.real(e.left);
}

struct Insets {
  Length top;
  Length right;
  Length bottom;
  Length left;
  friend bool operator==(const Insets&, const Insets&) = default;
};

inline void feed_digest(DigestFeed& d, const Insets& i) {
  static_assert(field_count<Insets>() == 4, "Insets has a new field: feed it here");
  feed_digest(d, i.top);
  feed_digest(d, i.right);
  feed_digest(d, i.bottom);
  feed_digest(d, i.left);
}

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

// All of it: the solver reads every field.
inline void feed_digest(DigestFeed& d, const LayoutStyle& l) {
  static_assert(field_count<LayoutStyle>() == 25, "LayoutStyle has a new field: feed it here");
  d.choice(l.display);
  d.choice(l.position);
  d.choice(l.direction);
  d.choice(l.wrap);
  d.choice(l.align_items);
  d.choice(l.align_self);
  d.choice(l.justify);
  d.choice(l.align_content);
  d.real(l.grow);
  d.real(l.shrink);
  for (const Length* length : {&l.basis, &l.width, &l.height, &l.min_width, &l.min_height, &l.max_width, &l.max_height}) {
    feed_digest(d, *length);
  }
  feed_digest(d, l.padding);
  feed_digest(d, l.margin);
  feed_digest(d, l.border);
  d.real(l.row_gap);
  d.real(l.column_gap);
  feed_digest(d, l.inset);
  d.choice(l.overflow_x);
  d.choice(l.overflow_y);
}

}  // namespace tandor::ui
