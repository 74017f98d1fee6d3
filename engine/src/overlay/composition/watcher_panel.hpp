#pragma once
// Who else is watching: the roster chip under the close button (up to three avatar discs and a
// "+n" count) and the watcher panel that opens below it, with the profile sharing toggle.

#include <optional>
#include <string>
#include <vector>

#include "engine/src/overlay/composition/composition_layout.hpp"

namespace tandor::engine::overlay {

// The chip's top, in units from the frame's top, and its height.
inline constexpr float kChipTop = 66;
inline constexpr float kChipHeight = 34;

struct ChipShape {
  std::uint32_t discs = 0;  // 0: the compact chip
  bool count_label = false;
  float width = kChipHeight;
};
ChipShape chip_shape(std::size_t others, float available_units, bool text);

struct PanelRoom {
  float width = 0;
  bool toggle = false;
  std::uint32_t rows_that_fit = 0;
  bool possible = false;
};
PanelRoom panel_room(float frame_units_w, float frame_units_h, bool can_share, bool text);

// One watcher's disc: the rim, then the picture, or the initial on a tint, or the person glyph.
void draw_avatar_disc(Pixmap& pixmap, float cx, float cy, float radius, const std::optional<std::string>& name,
                      const std::optional<RosterAvatar>& avatar, float opacity);

// A name cut to the longest prefix that fits `max_width` minus the ellipsis, then "…".
std::string shorten_name(const std::string& name, float px, float max_width);

struct WatcherLayers {
  std::optional<Layer> chip;
  std::optional<Layer> panel;
  std::vector<ControlRect> panel_hits;  // the toggle (8) then the panel (9)
};

WatcherLayers draw_watcher_chip_and_panel(const OverlayState& state, const CompositionLayout& layout);

}  // namespace tandor::engine::overlay
