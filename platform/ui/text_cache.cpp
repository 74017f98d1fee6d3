/*
 * Shapes styled text into lines of glyph runs with Qt's text layout and keeps the results by
 * style, width and text. A lookup that misses resolves a font, itself cached, and lays the text
 * out; hit or miss, the entry is stamped with the current frame number. The end of a frame
 * advances that number and now and then drops entries whose stamp is too old.
 */
#include "platform/ui/text_cache.hpp"

#include <QFontMetricsF>
#include <QTextLayout>
#include <fmt/core.h>

#include "common/digest_feed.hpp"
#include "common/field_count.hpp"
#include "platform/ui/fonts.hpp"

namespace tandor::ui {
namespace {

constexpr std::uint64_t kKeepFrames = 120;

}  // namespace

// Both key types hash through this view form, so a probe finds the stored key that owns equal
// text.
std::size_t TextCache::KeyHash::hash(const KeyView& k) {
  static_assert(field_count<KeyView>() == 6, "the text key has a new field: feed it here and compare it in KeyEqual");
  DigestFeed feed;
  feed.text(k.text);
  feed.text(k.family);
  // Keys that compare equal feed the same: 0 and -0 are one size.
  feed.real(k.size == 0 ? 0.0f : k.size);
  feed.number(static_cast<std::uint64_t>(k.weight));
  feed.choice(k.mode);
  feed.real(k.width == 0 ? 0.0f : k.width);
  return feed.value();
}

const QFont& TextCache::font(const ResolvedText& style) {
  std::string key = fmt::format("{}|{}|{}", style.family, style.size, style.weight);
  auto it = fonts_.find(key);
  if (it == fonts_.end()) it = fonts_.emplace(key, resolve_font(std::string(style.family), style.size, style.weight)).first;
  return it->second;
}

// The reference points into the map: later insertions leave it valid, but it dies when an
// `end_frame` drops the entry.
const ShapedText& TextCache::shape(const ResolvedText& style, const std::string& text, std::optional<float> width) {
  // Single-line text is shaped the same for every width it fits in.
  if (style.mode != TextMode::Wrap && width) {
    // Recurses once at most, as this call has no width. Text 80 wide asked for at 100 and at 200
    // shares this one entry; at 60 it gets an entry of its own.
    const ShapedText& natural = shape(style, text, std::nullopt);
    if (natural.size.width <= *width + 0.01f) return natural;
  }
  KeyView probe{style.family, style.size, style.weight, style.mode, width ? *width : -1.0f, text};
  auto it = entries_.find(probe);
  if (it == entries_.end()) {
    Key key{std::string(style.family), style.size, style.weight, style.mode, probe.width, text};
    ShapedText shaped = shape_uncached(font(style), key);
    it = entries_.emplace(std::move(key), Entry{std::move(shaped), frame_}).first;
  }
  it->second.used = frame_;
  return it->second.shaped;
}

namespace {
constexpr qreal kUnboundedLineWidth = 1e6;
}  // namespace

ShapedText TextCache::shape_uncached(const QFont& font, const Key& key) {
  QString text = QString::fromStdString(key.text);
  bool bounded = key.width >= 0;
  // Laid out at the whole pixel size, in its units; the results are scaled back to the size.
  const float scale = key.size / static_cast<float>(whole_pixel_size(key.size));
  // If size 13.5 is laid out at 14 pixels, a width of 135 becomes 140 here, and the results shrink
  // by 13.5/14.
  const float width = bounded ? key.width / scale : key.width;
  float natural_width = -1;
  if (key.mode != TextMode::Wrap) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (bounded && key.mode == TextMode::Ellipsis) {
      // Measured before the cut, because the layout below sees only the shortened text.
      natural_width = static_cast<float>(QFontMetricsF(font).horizontalAdvance(text));
      text = QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
    }
  }
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(key.mode == TextMode::Wrap && bounded ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  ShapedText out;
  float y = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A line is only laid out once it has a width; an unwrapped one gets room it never fills.
    line.setLineWidth(key.mode == TextMode::Wrap && bounded ? width : kUnboundedLineWidth);
    line.setPosition(QPointF(0, y));
    y += static_cast<float>(line.height());
    ShapedLine shaped;
    shaped.width = static_cast<float>(line.naturalTextWidth()) * scale;
    shaped.text = text.mid(line.textStart(), line.textLength()).toStdString();
    out.size.width = std::max(out.size.width, shaped.width);
    out.lines.push_back(std::move(shaped));
  }
  layout.endLayout();
  for (int i = 0; i < layout.lineCount() && i < static_cast<int>(out.lines.size()); ++i) {
    out.lines[static_cast<std::size_t>(i)].runs = layout.lineAt(i).glyphRuns();
  }
  // The line widths were scaled one by one in the loop; the height was summed unscaled and is
  // scaled once here.
  out.size.height = y * scale;
  if (natural_width >= 0) out.size.width = natural_width * scale;
  out.run_scale = scale;
  return out;
}

void TextCache::end_frame() {
  ++frame_;
  if (frame_ % 32 != 0) return;
  // An entry last used in frame 10 outlives the sweep at 128, since 130 is not below it, and goes
  // at 160.
  std::erase_if(entries_, [this](const auto& kv) { return kv.second.used + kKeepFrames < frame_; });
}

}  // namespace tandor::ui
