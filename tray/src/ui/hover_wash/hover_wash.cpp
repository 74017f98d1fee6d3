#include "tray/src/ui/hover_wash/hover_wash.hpp"

#include <chrono>
#include <unordered_map>

#include "platform/ui/window.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/client_animation.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One per UI thread; entries are only ever overwritten.
std::unordered_map<std::string, HoverState, TextHash, std::equal_to<>>& hover_table() {
  thread_local std::unordered_map<std::string, HoverState, TextHash, std::equal_to<>> table;
  return table;
}

// Without an animated fade the wash simply shows the recorded state.
float resting_opacity(const std::optional<HoverState>& state) { return state && state->hovered ? 1.0f : 0.0f; }

ui::Element with_wash(ui::Element element, std::string id, std::uint32_t colour, Clock::MonotonicTime now) {
  const std::optional<HoverState> state = hover_wash_state(id);
  ui::Element wash = ui::div().id(id + "-wash").absolute().inset(0).rounded(6).bg(ui::Color::rgb(colour));
  float opacity = resting_opacity(state);
  if (state && client_area_animation()) {
    const auto step = state->hovered ? 140ms : 280ms;
    // A change recorded "in the future" has no elapsed time yet: it is still fresh.
    const bool fresh = now < state->changed_at || now - state->changed_at < 2 * step;
    if (fresh) {
      wash.animate(eased_once(id + "-wash-" + std::to_string(state->generation), step),
                                     fade_toggle(state->hovered));
    }
  }
  wash.opacity(opacity);
  return std::move(element)
      .id(id)
      .on_hover([id](bool hovered, ui::Window& window) {
        record_hover_change(id, hovered, window.now());
        window.request_redraw();
      })
      .child(std::move(wash));
}

}  // namespace

std::optional<HoverState> hover_wash_state(std::string_view id) {
  auto& table = hover_table();
  auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

void record_hover_change(std::string_view id, bool hovered, Clock::MonotonicTime now) {
  auto& table = hover_table();
  auto it = table.find(id);
  if (it == table.end()) {
    table.emplace(std::string(id), HoverState{now, 0, hovered});
    return;
  }
  it->second = HoverState{now, it->second.generation + 1, hovered};
}

ui::Element hover_wash_button(const ui::Window& window, ui::Element element, std::string id, std::uint32_t colour) {
  return with_wash(std::move(element), std::move(id), colour, window.now());
}

ui::Element hover_wash_outline(const ui::Window& window, ui::Element element, std::string_view id, std::uint32_t colour) {
  return with_wash(std::move(element), std::string(id), colour, window.now());
}

}  // namespace tandor::tray
