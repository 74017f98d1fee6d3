#pragma once
// One window of the share picker's grid as a clickable card with its preview, and the tile look
// the picker's whole-display row shares with it.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ui/element.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

inline constexpr float kSourceCardWidth = 213;
inline constexpr float kSourceCardHeight = 171.8125f;
inline constexpr float kSourceWellHeight = kSourceCardWidth * 9 / 16;

// Fill and border of a source, lit under the pointer, darkened while pressed, and with an accent
// border while it holds the focus in keyboard-navigation mode.
ui::Element source_tile(ui::Element box);

// The round arrow that appears while `group` is hovered.
ui::Element source_hover_arrow(const std::string& group);

// The preview delivered for `hwnd`, if any.
ui::Picture source_thumbnail_of(const PickerState& picker, std::int64_t hwnd);

// The preview `height` high at its own aspect ratio, never wider than its box.
ui::Element source_thumbnail(const ui::Picture& picture, float height);

// A click that starts sharing `target` (the screen change plays the navigation click).
ui::MouseListener share_source_click(const std::shared_ptr<Tandor>& model, const WindowTarget& target);

// The card of the `index`-th window source; `thumbnails_pending` while previews may still come.
ui::Element render_source_card(const std::shared_ptr<Tandor>& model, bool thumbnails_pending, std::size_t index,
                               const WindowTarget& target);

}  // namespace tandor::tray
