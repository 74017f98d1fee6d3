/*
 * Shades the edges of a scrolled list with stacked gradient bands whose strength follows how much
 * content lies beyond each edge. Both entry points read the viewport and offsets from the scroll
 * handle, turn the hidden distance into a strength and pass it to paint_bands; the cue variant
 * adds a pill with a chevron. No strength means that side is left unpainted.
 */
#include "tray/src/ui/scroll_fade.hpp"

#include <QPainterPath>
#include <algorithm>
#include <span>

#include "platform/ui/painter.hpp"
#include "tray/src/ui/palette.hpp"

namespace tandor::tray {
namespace {

// One slice of a shade: start is a fraction of its depth measured inwards from the edge, and the
// alphas apply at the slice's outer and inner ends.
struct Band {
  float start;
  float outer_alpha;
  float inner_alpha;
};

// Each inner alpha equals the next outer one, so no seam shows, and the last is 0. Starts must
// rise from 0, since a band ends where the next begins.
constexpr Band kFadeBands[] = {{0, 0.97f, 0.72f}, {0.32f, 0.72f, 0.30f}, {0.66f, 0.30f, 0}};
constexpr Band kCueBands[] = {{0, 0.99f, 0.93f}, {0.2f, 0.93f, 0.6f}, {0.5f, 0.6f, 0.24f}, {0.75f, 0.24f, 0}};

enum class Side { Top, Bottom };

void paint_bands(ui::Rect view, float fade, Side side, float strength, std::span<const Band> bands,
                 ui::PaintContext& paint) {
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const float end = i + 1 < bands.size() ? bands[i + 1].start : 1.0f;
    const float height = (end - bands[i].start) * fade;
    // With a fade of 46 the plain bands start 14.72 and 30.36 px in. At the bottom the height is
    // subtracted too, because y is the quad's upper edge.
    const float y = side == Side::Top ? view.y + bands[i].start * fade : view.y + view.height - bands[i].start * fade - height;
    // The angle turns with the side so that the outer alpha lies at the list's edge on both.
    const ui::LinearGradient gradient{side == Side::Top ? 180.0f : 0.0f,
                                      palette::color(palette::kPressed, std::clamp(bands[i].outer_alpha * strength, 0.0f, 1.0f)), 0,
                                      palette::color(palette::kPressed, std::clamp(bands[i].inner_alpha * strength, 0.0f, 1.0f)), 1};
    paint.fill_quad({view.x, y, view.width, height}, gradient);
  }
}

void paint_cue(ui::Rect view, Side side, float strength, ui::PaintContext& paint) {
  const float cx = view.x + view.width / 2;
  // The 17 is the pill's height of 14 plus the same 3 px gap as at the top.
  const float pill_y = side == Side::Top ? view.y + 3 : view.y + view.height - 17;
  paint.fill_quad({cx - 18, pill_y, 36, 14}, palette::color(palette::kPressed, std::min(1.0f, 0.9f * strength)),
                  {7, 7, 7, 7}, 1, palette::color(palette::kAccentDark, std::min(1.0f, 0.8f * strength)));
  const float yc = pill_y + 7;
  // y grows downwards, so a negative tip makes the chevron point up and a positive one down.
  const float tip = side == Side::Top ? -2.0f : 2.0f;
  QPainterPath chevron;
  chevron.moveTo(cx - 5, yc - tip);
  chevron.lineTo(cx, yc + tip);
  chevron.lineTo(cx + 5, yc - tip);
  paint.stroke_path(chevron, 1.5f, palette::color(palette::kAccent, std::clamp(0.85f * strength, 0.0f, 1.0f)));
}

}  // namespace

std::optional<float> scroll_fade_strength(float amount) {
  if (amount <= 0.5f) return std::nullopt;
  return std::min(amount / 24, 1.0f);
}

std::optional<float> scroll_cue_strength(float amount) {
  if (amount <= 0.5f) return std::nullopt;
  // Starts near 0.35 rather than 0, so the cue is readable as soon as it appears: 12.5 px gives
  // 0.675, and 24.5 px or more gives 1.
  return std::min((amount - 0.5f) / 24, 1.0f) * 0.65f + 0.35f;
}

void paint_scroll_fade(const ui::ScrollHandle& scroll, ui::PaintContext& paint) {
  const ui::Rect view = scroll.bounds();
  const float fade = std::min(view.height / 3, kScrollFadeDepth);
  if (fade <= 0) return;
  // Offsets are 0 at the top and negative below it: at -30 with a maximum of 100, 30 px are hidden
  // above and 70 below.
  const float offset = scroll.offset().y;
  if (auto top = scroll_fade_strength(-offset)) paint_bands(view, fade, Side::Top, *top, kFadeBands, paint);
  if (auto bottom = scroll_fade_strength(offset + scroll.max_offset().height)) {
    paint_bands(view, fade, Side::Bottom, *bottom, kFadeBands, paint);
  }
}

void paint_scroll_fade_with_cue(const ui::ScrollHandle& scroll, ui::PaintContext& paint) {
  const ui::Rect view = scroll.bounds();
  const float fade = std::min(view.height / 3, 72.0f);
  if (fade <= 0 || view.width <= 0) return;
  const float max_offset = std::max(0.0f, scroll.max_offset().height);
  // Clamping keeps both amounts between 0 and max_offset even when the list is pulled past an end.
  const float scrolled = std::clamp(-scroll.offset().y, 0.0f, max_offset);
  // A list too small for the 36 × 14 pill still gets its shades.
  const bool cue = view.width >= 40 && view.height >= 40;
  const std::pair<Side, float> sides[] = {{Side::Top, scrolled}, {Side::Bottom, max_offset - scrolled}};
  for (const auto& [side, amount] : sides) {
    const auto strength = scroll_cue_strength(amount);
    if (!strength) continue;
    paint_bands(view, fade, side, *strength, kCueBands, paint);
    if (cue) paint_cue(view, side, *strength, paint);
  }
}

}  // namespace tandor::tray
