#pragma once
// What the overlay element's new caps tell the overlay: the decoded size, the display size after
// the pixel aspect ratio, and the frame rate.

#include <gst/gst.h>

#include <optional>

#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::overlay {

struct OverlayCapsFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> frame_rate;
  std::int32_t par_n = 1;
  std::int32_t par_d = 1;
};

// Nothing for empty or missing caps.
std::optional<OverlayCapsFacts> read_overlay_caps(const GstCaps* caps);

struct DisplaySize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DisplaySize&, const DisplaySize&) = default;
};
// The video sink's rule for the shown size; nothing when the ratio is unusable.
std::optional<DisplaySize> display_size_for(std::uint32_t width, std::uint32_t height, std::int32_t par_n,
                                            std::int32_t par_d);

// Stores the facts; returns the effective size to tell the window when it is new and not 0 x 0.
// The first known size also wakes the controls. Caller holds `state.mutex`.
std::optional<DisplaySize> apply_overlay_caps(OverlayState& state, const OverlayCapsFacts& facts,
                                              Clock::MonotonicTime now);

}  // namespace tandor::engine::overlay
