/*
 * Resizes in two passes that share taps_for: it works out, for each output row or column, which
 * source pixels contribute and with what weight. The first pass combines rows into a float buffer,
 * the second combines columns of that buffer into bytes. All four channels are treated alike, so
 * their order does not matter here. Sizes must be at least 1 and `rgba` must hold width × height ×
 * 4 bytes, as nothing is checked.
 */
#include "tray/src/friends/avatar_resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tandor::tray {
namespace {

float sinc(float x) {
  // The formula would divide zero by zero here; 1 is its limit.
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) {
  if (std::fabs(x) >= 3.0f) return 0.0f;
  return sinc(x) * sinc(x / 3.0f);
}

struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// For each output index, the first source index it reads and the normalised weights from there.
std::vector<Taps> taps_for(int source, int target) {
  const float ratio = static_cast<float>(source) / static_cast<float>(target);
  // When shrinking, the kernel is stretched to cover all the source pixels; when enlarging it
  // keeps its natural width. 256 to 64 gives scale 4 and support 12, while 32 to 64 gives scale 1
  // and support 3.
  const float scale = std::max(1.0f, ratio);
  const float support = 3.0f * scale;
  std::vector<Taps> all(static_cast<std::size_t>(target));
  for (int i = 0; i < target; ++i) {
    // The middle of the output pixel in source coordinates. For 256 to 64, index 0 has its centre
    // at 2, so the window of -10 to 14 is cut to source pixels 0 to 13.
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    const int left = std::clamp(static_cast<int>(std::floor(centre - support)), 0, source - 1);
    // The lower bound of left + 1 keeps at least one pixel in the window; `right` itself is not
    // read.
    const int right = std::clamp(static_cast<int>(std::ceil(centre + support)), left + 1, source);
    Taps& taps = all[static_cast<std::size_t>(i)];
    taps.first = left;
    float sum = 0.0f;
    for (int j = left; j < right; ++j) {
      const float w = lanczos3((static_cast<float>(j) - centre + 0.5f) / scale);
      taps.weights.push_back(w);
      sum += w;
    }
    // Windows cut off at an edge lose part of their weight, and dividing by the sum keeps flat
    // areas at the same brightness there.
    for (float& w : taps.weights) w /= sum;
  }
  return all;
}

// Lanczos weights can be negative, so a sum may fall below 0 or rise above 255 next to a sharp
// edge; it must be clamped before the cast.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

std::vector<std::uint8_t> resample_lanczos3(const std::vector<std::uint8_t>& rgba, int width, int height,
                                            int out_width, int out_height) {
  // Vertical: width × out_height, kept as floats for the second pass.
  const auto rows = taps_for(height, out_height);
  // Staying in floats leaves rounding and clamping to the very end, so the first pass loses no
  // overshoot.
  std::vector<float> middle(static_cast<std::size_t>(width) * static_cast<std::size_t>(out_height) * 4);
  for (int y = 0; y < out_height; ++y) {
    const Taps& taps = rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const std::size_t at = (static_cast<std::size_t>(taps.first + static_cast<int>(k)) * width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += static_cast<float>(rgba[at + c]) * taps.weights[k];
      }
      const std::size_t out = (static_cast<std::size_t>(y) * width + x) * 4;
      for (int c = 0; c < 4; ++c) middle[out + c] = acc[c];
    }
  }
  // Horizontal: out_width × out_height bytes.
  const auto columns = taps_for(width, out_width);
  std::vector<std::uint8_t> result(static_cast<std::size_t>(out_width) * static_cast<std::size_t>(out_height) * 4);
  for (int y = 0; y < out_height; ++y) {
    for (int x = 0; x < out_width; ++x) {
      const Taps& taps = columns[static_cast<std::size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + taps.first + static_cast<int>(k)) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += middle[at + c] * taps.weights[k];
      }
      const std::size_t out = (static_cast<std::size_t>(y) * out_width + x) * 4;
      for (int c = 0; c < 4; ++c) result[out + c] = to_byte(acc[c]);
    }
  }
  return result;
}

}  // namespace tandor::tray
