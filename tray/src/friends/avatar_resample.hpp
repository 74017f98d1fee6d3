#pragma once
// Our Lanczos3 resampler for avatars: separable, vertical pass first, every output sample taken
// from a window of 3·max(1, scale) source pixels either side, weights normalised to sum 1. Built
// without fused multiply-add so that its results are the same on every machine.

#include <cstdint>
#include <vector>

namespace tandor::tray {

// `rgba` holds width×height pixels of 4 bytes; the result holds out_width×out_height.
std::vector<std::uint8_t> resample_lanczos3(const std::vector<std::uint8_t>& rgba, int width, int height,
                                            int out_width, int out_height);

}  // namespace tandor::tray
