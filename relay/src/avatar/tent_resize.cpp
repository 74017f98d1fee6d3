/*
 * Shrinks or enlarges RGBA images with a tent filter and produces the fixed-size avatar bitmap.
 * taps_for works out which input samples feed one output index and with what weights; tent_resize
 * uses it first for rows, then for columns. The intermediate image stays in floats, so rounding
 * happens once, in to_byte. Reordering the float operations can change result bits.
 */
#include "relay/src/avatar/tent_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tandor::relay {
namespace {

float tent(float x) {
  float distance = std::fabs(x);
  return distance < 1.0f ? 1.0f - distance : 0.0f;
}

// The input taps of one output index: the first input index and the normalised weights.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights{};
};

// Shrinking 48 to 24, index 0: ratio and scale are 2, centre is 1, so the range -1 to 3 is clamped
// to inputs 0, 1 and 2. Their raw weights 0.75, 0.75 and 0.25 are divided by the sum 1.75.
// input_length must be at least 1, or the clamp bounds below would be reversed.
Taps taps_for(std::uint32_t input_length, std::uint32_t output_length, std::uint32_t output_index) {
  const float ratio = static_cast<float>(input_length) / static_cast<float>(output_length);
  // The tent keeps a half-width of at least one input sample when enlarging. With a half-width of
  // 0.25 at ratio 0.25, output index 3 would find no input with a weight above 0, and the
  // normalisation would divide by zero.
  const float scale = ratio < 1.0f ? 1.0f : ratio;
  const float centre = (static_cast<float>(output_index) + 0.5f) * ratio;
  const auto last = static_cast<std::int64_t>(input_length) - 1;
  const std::int64_t first = std::clamp(static_cast<std::int64_t>(std::floor(centre - scale)), std::int64_t{0}, last);
  const std::int64_t end = std::clamp(static_cast<std::int64_t>(std::ceil(centre + scale)), first + 1,
                                      static_cast<std::int64_t>(input_length));
  // Input sample i has its middle at i + 0.5, so the half is taken off here to compare with plain
  // indices.
  const float sample_centre = centre - 0.5f;
  Taps taps;
  taps.first = static_cast<std::uint32_t>(first);
  float sum = 0.0f;
  for (std::int64_t i = first; i < end; ++i) {
    float weight = tent((static_cast<float>(i) - sample_centre) / scale);
    taps.weights.push_back(weight);
    sum += weight;
  }
  // Taps cut off at the image edge leave a smaller sum; dividing by it keeps a flat colour flat up
  // to the border.
  for (float& weight : taps.weights) weight /= sum;
  return taps;
}

std::uint8_t to_byte(float value) {
  if (!(value >= 0.0f)) return 0;  // negative (NaN cannot arise from finite inputs)
  // The cap comes before the cast because converting a float beyond the byte range is undefined.
  // 254.5 becomes 255.
  return static_cast<std::uint8_t>(std::round(std::min(value, 255.0f)));
}

}  // namespace

RgbaImage tent_resize(const RgbaImage& image, std::uint32_t new_width, std::uint32_t new_height) {
  const std::size_t width = image.width;

  // Vertical: height rows to new_height rows, kept as floats.
  std::vector<float> vertical(width * new_height * 4);
  for (std::uint32_t out_y = 0; out_y < new_height; ++out_y) {
    Taps taps = taps_for(image.height, new_height, out_y);
    for (std::size_t x = 0; x < width; ++x) {
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const std::uint8_t* pixel = image.pixels.data() + ((taps.first + k) * width + x) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += static_cast<float>(pixel[c]) * taps.weights[k];
      }
      float* out = vertical.data() + (std::size_t{out_y} * width + x) * 4;
      for (int c = 0; c < 4; ++c) out[c] = sum[c];
    }
  }

  // Horizontal: width columns to new_width columns, rounded to bytes.
  RgbaImage out;
  out.width = new_width;
  out.height = new_height;
  out.pixels.resize(std::size_t{new_width} * new_height * 4);
  for (std::uint32_t out_x = 0; out_x < new_width; ++out_x) {
    // Columns form the outer loop so that the weights are computed once per output column and
    // reused for its rows.
    Taps taps = taps_for(image.width, new_width, out_x);
    for (std::size_t y = 0; y < new_height; ++y) {
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const float* pixel = vertical.data() + (y * width + taps.first + k) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += pixel[c] * taps.weights[k];
      }
      std::uint8_t* target = out.pixels.data() + (y * new_width + out_x) * 4;
      for (int c = 0; c < 4; ++c) target[c] = to_byte(sum[c]);
    }
  }
  return out;
}

AvatarBitmap make_avatar_bitmap(const RgbaImage& image) {
  AvatarBitmap bitmap{};
  // An empty image has to leave here: taps_for cannot work with a length of 0.
  if (image.width == 0 || image.height == 0) return bitmap;
  if (image.width == kAvatarSide && image.height == kAvatarSide) {
    std::copy_n(image.pixels.begin(), kAvatarBytes, bitmap.begin());
    return bitmap;
  }
  RgbaImage resized = tent_resize(image, kAvatarSide, kAvatarSide);
  std::copy_n(resized.pixels.begin(), kAvatarBytes, bitmap.begin());
  return bitmap;
}

}  // namespace tandor::relay
