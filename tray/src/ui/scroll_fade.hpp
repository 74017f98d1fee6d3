#pragma once
// Dark shades at the top and bottom edges of a scrolled list, shown where content lies beyond
// the edge; one variant adds a small chevron pill. Both paint at the list's viewport, read from
// its scroll handle, whatever their own canvas bounds.

#include <optional>

#include "platform/ui/element.hpp"
#include "platform/ui/handles.hpp"

namespace tandor::ui {
class PaintContext;
}

namespace tandor::tray {

// How far in from an edge the plain shade reaches: this, or a third of a shorter list.
inline constexpr float kScrollFadeDepth = 46;

// The strength of one side's shade: nothing at 0.5 px or less of content beyond it.
std::optional<float> scroll_fade_strength(float amount);
std::optional<float> scroll_cue_strength(float amount);

void paint_scroll_fade(const ui::ScrollHandle& scroll, ui::PaintContext& paint);
void paint_scroll_fade_with_cue(const ui::ScrollHandle& scroll, ui::PaintContext& paint);

}  // namespace tandor::tray
