#pragma once
// Text measurement and shaping, cached across frames: a view rebuilt every frame asks for the
// same runs again, and shaping is the dearest part of a frame. Entries unused for a while go.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ui/style.hpp"

namespace tandor::ui {

// A text style with every field decided. The family is the text of the element that set it,
// which lives as long as the frame.
struct ResolvedText {
  std::string_view family = "Segoe UI";
  float size = 16;
  int weight = 400;
  Color color = Color::rgb(0x000000);
  TextAlign align = TextAlign::Left;
  TextMode mode = TextMode::Wrap;
};

// What painting a text reads of its style: all of it.
inline void feed_paint_digest(DigestFeed& d, const ResolvedText& t) {
  static_assert(field_count<ResolvedText>() == 6, "ResolvedText has a new field: feed it here");
  d.text(t.family);
  d.real(t.size);
  d.number(static_cast<std::uint64_t>(t.weight));
  feed_digest(d, t.color);
  d.choice(t.align);
  d.choice(t.mode);
}

// What measuring a text reads of its style: neither colour nor alignment change its size.
inline void feed_layout_digest(DigestFeed& d, const ResolvedText& t) {
  static_assert(field_count<ResolvedText>() == 6, "ResolvedText has a new field: feed it here if measuring reads it");
  d.text(t.family);
  d.real(t.size);
  d.number(static_cast<std::uint64_t>(t.weight));
  d.choice(t.mode);
}

struct ShapedLine {
  QList<QGlyphRun> runs;  // from the text box's top-left, left aligned, before `run_scale`
  float width = 0;
  std::string text;  // what the line shows, "…" included
};

struct ShapedText {
  Size size;  // at the style's own size
  std::vector<ShapedLine> lines;
  // The runs are laid out at a whole pixel size; drawn scaled by this they have the style's size.
  float run_scale = 1;
};

class TextCache {
 public:
  // Without a width: one line per paragraph. With one: wrapped to it, or for the single-line
  // modes cut to it (with "…" for Ellipsis); the size reported for single-line text is its
  // natural one, so a box can shrink below it.
  const ShapedText& shape(const ResolvedText& style, const std::string& text, std::optional<float> width);
  Size measure(const ResolvedText& style, const std::string& text, std::optional<float> width) {
    return shape(style, text, width).size;
  }
  void end_frame();
  std::size_t entries() const { return entries_.size(); }

 private:
  template <class S>
  struct BasicKey {
    S family;
    float size;
    int weight;
    TextMode mode;
    float width;  // -1 when unbounded
    S text;
  };
  using Key = BasicKey<std::string>;
  // Looked up without copying the texts: a frame asks for every run several times.
  using KeyView = BasicKey<std::string_view>;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Key& k) const { return hash(view(k)); }
    std::size_t operator()(const KeyView& k) const { return hash(k); }
    static std::size_t hash(const KeyView& k);
  };
  struct KeyEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.family == b.family && a.size == b.size && a.weight == b.weight && a.mode == b.mode &&
             a.width == b.width && a.text == b.text;
    }
  };
  static KeyView view(const Key& k) { return {k.family, k.size, k.weight, k.mode, k.width, k.text}; }
  struct Entry {
    ShapedText shaped;
    std::uint64_t used;
  };
  const QFont& font(const ResolvedText& style);
  ShapedText shape_uncached(const QFont& font, const Key& key);

  std::unordered_map<Key, Entry, KeyHash, KeyEqual> entries_;
  std::unordered_map<std::string, QFont> fonts_;
  std::uint64_t frame_ = 0;
};

}  // namespace tandor::ui
