#pragma once
// Test support: pictures the engine produced, as packed RGB, and how far they stray from the
// colour a test painted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandor::engine::testing {

struct Frame {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> rgb;
};

// The first decoded frame of a Matroska file.
std::optional<Frame> first_frame(const std::string& path);

// The window's current contents through XGetImage on `display`.
std::optional<Frame> window_picture(const std::string& display, std::uint64_t window);

// Pixels on a 16-pixel grid that stray from `rgb` (0xRRGGBB) by more than a codec's error.
int off_colour_pixels(const Frame& frame, std::uint32_t rgb);

}  // namespace tandor::engine::testing
