#pragma once
// The hover wash: a soft layer under a button's content that fades in while the pointer is over
// it and out after it leaves. Each element id's last hover change is recorded in a per-thread
// table, and every render derives the wash from that record, so the fade carries across frames.
// With the desktop's animations off the wash switches at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "platform/ui/element.hpp"

namespace tandor::ui {
class Window;
}

namespace tandor::tray {

struct HoverState {
  Clock::MonotonicTime changed_at;
  std::uint32_t generation = 0;  // changes recorded before the current one, wrapping
  bool hovered = false;
};

std::optional<HoverState> hover_wash_state(std::string_view id);
void record_hover_change(std::string_view id, bool hovered, Clock::MonotonicTime now);

// Gives `element` the id and a hover listener (replacing any it had) and puts the wash layer
// first among its children, so all its content, added before or after, draws over it. `colour`
// is 0xRRGGBB.
ui::Element hover_wash_button(const ui::Window& window, ui::Element element, std::string id, std::uint32_t colour);
// The same for a static id.
ui::Element hover_wash_outline(const ui::Window& window, ui::Element element, std::string_view id, std::uint32_t colour);
// What the wash of `id` shows now, appended to `key` for a subtree the window keeps whole
// (ui::Window::keep); like building the wash, it notes that this tree draws it.
void hover_wash_key(const ui::Window& window, std::string_view id, std::string& key);

}  // namespace tandor::tray
