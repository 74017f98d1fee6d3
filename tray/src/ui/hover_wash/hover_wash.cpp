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

struct Entry {
  HoverState state;
  // The window and frame that last drew this id's wash; none while it was only hovered.
  const ui::Window* drawn_in = nullptr;
  std::uint64_t drawn_frame = 0;
};

// One per UI thread. An id whose wash a tree of its window no longer draws is not on screen,
// so it cannot be under the pointer: its record goes, which keeps the table to what is shown
// and lets a control that comes back start unlit.
struct HoverTable {
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries;
  const ui::Window* window = nullptr;
  std::uint64_t frame = 0;
};

HoverTable& hover_table() {
  thread_local HoverTable table;
  return table;
}

void note_drawn(const ui::Window& window, std::string_view id) {
  HoverTable& table = hover_table();
  const std::uint64_t frame = window.tree_number();
  if (table.window != &window || table.frame != frame) {
    table.window = &window;
    table.frame = frame;
    std::erase_if(table.entries, [&](const auto& item) {
      const Entry& e = item.second;
      return e.drawn_in == &window && e.drawn_frame + 1 < frame;
    });
  }
  if (auto it = table.entries.find(id); it != table.entries.end()) {
    it->second.drawn_in = &window;
    it->second.drawn_frame = frame;
  }
}

// Without an animated fade the wash simply shows the recorded state.
float resting_opacity(const std::optional<HoverState>& state) { return state && state->hovered ? 1.0f : 0.0f; }

// The fade the wash is in now, if any: a change stays fresh for twice its step.
std::optional<std::chrono::milliseconds> running_fade(Clock::MonotonicTime now, const std::optional<HoverState>& state) {
  if (!state || !client_area_animation()) return std::nullopt;
  const auto step = state->hovered ? 140ms : 280ms;
  // A change recorded "in the future" has no elapsed time yet: it is still fresh.
  if (now < state->changed_at || now - state->changed_at < 2 * step) return step;
  return std::nullopt;
}

ui::Element with_wash(const ui::Window& window, ui::Element element, std::string id, std::uint32_t colour) {
  note_drawn(window, id);
  const std::optional<HoverState> state = hover_wash_state(id);
  ui::Element wash = ui::div().id(id + "-wash").absolute().inset(0).rounded(6).bg(ui::Color::rgb(colour));
  if (const auto step = running_fade(window.now(), state)) {
    wash.animate(eased_once(id + "-wash-" + std::to_string(state->generation), *step), fade_toggle(state->hovered));
  }
  wash.opacity(resting_opacity(state));
  element.id(id).on_hover([id](bool hovered, ui::Window& window) {
    record_hover_change(id, hovered, window.now());
    // The frame that routed the hover drew the element.
    note_drawn(window, id);
    window.request_redraw();
  });
  // Children paint in order: the wash goes first, under whatever content the button already
  // holds or is given afterwards.
  std::vector<ui::Element>& children = element.child_list();
  children.insert(children.begin(), std::move(wash));
  return element;
}

}  // namespace

void hover_wash_key(const ui::Window& window, std::string_view id, std::string& key) {
  note_drawn(window, id);
  const std::optional<HoverState> state = hover_wash_state(id);
  key += '|';
  key += resting_opacity(state) > 0 ? 'h' : '-';
  if (running_fade(window.now(), state)) {
    key += 'f';
    key += std::to_string(state->generation);
  }
}

std::optional<HoverState> hover_wash_state(std::string_view id) {
  const auto& entries = hover_table().entries;
  auto it = entries.find(id);
  if (it == entries.end()) return std::nullopt;
  return it->second.state;
}

void record_hover_change(std::string_view id, bool hovered, Clock::MonotonicTime now) {
  auto& entries = hover_table().entries;
  auto it = entries.find(id);
  if (it == entries.end()) {
    entries.emplace(std::string(id), Entry{HoverState{now, 0, hovered}});
    return;
  }
  it->second.state = HoverState{now, it->second.state.generation + 1, hovered};
}

ui::Element hover_wash_button(const ui::Window& window, ui::Element element, std::string id, std::uint32_t colour) {
  return with_wash(window, std::move(element), std::move(id), colour);
}

ui::Element hover_wash_outline(const ui::Window& window, ui::Element element, std::string_view id, std::uint32_t colour) {
  return with_wash(window, std::move(element), std::string(id), colour);
}

}  // namespace tandor::tray
