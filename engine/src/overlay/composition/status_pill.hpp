#pragma once
// The "LIVE" badge in the frame's top-left corner: a pulsing ring, the word, the viewer count
// and, under the pointer, one line of detail about the stage or the stream.

#include <optional>
#include <string>

#include "engine/src/overlay/composition/composition_layout.hpp"

namespace tandor::engine::overlay {

// "720p", "1080p", "1440p", "4K", "{w}x{h}", or "connecting" while the size is unknown.
std::string resolution_label(std::uint32_t width, std::uint32_t height);

// The hovered pill's line: the stage's title and detail, or the stream's resolution and frame
// rate, bit rate and host, joined by "  ·  ".
std::string pill_detail_line(const OverlayState& state, std::optional<ConnectionStage> stage);

// The pill's layer (placement and hit rectangle of kind 6); nothing when no pixmap can be made.
std::optional<Layer> draw_status_pill(const OverlayState& state, std::optional<ConnectionStage> stage,
                                      const CompositionLayout& layout, bool pulse_runs, float phase);

}  // namespace tandor::engine::overlay
