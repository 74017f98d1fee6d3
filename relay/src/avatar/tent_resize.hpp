#pragma once
// The avatar resampler: a triangle (tent) filter in two separable passes,
// vertical first, in 32-bit floats. Written here because its results must be the same bit for bit everywhere;
// the target is built with -ffp-contract=off so no multiply-add is ever fused.

#include <cstdint>

#include "relay/src/avatar/avatar_bitmap.hpp"

namespace tandor::relay {

// Resizes to new_width x new_height (both at least 1; the image at least 1 x 1). Channels are
// filtered independently (no premultiplication); the vertical pass keeps floats, the horizontal
// pass rounds each channel to a byte (negative to 0, capped at 255, halves away from zero).
RgbaImage tent_resize(const RgbaImage& image, std::uint32_t new_width, std::uint32_t new_height);

// The 24 x 24 avatar bitmap: 2,304 zero bytes for an empty image, the pixels unchanged for a
// 24 x 24 one, otherwise tent_resize.
AvatarBitmap make_avatar_bitmap(const RgbaImage& image);

}  // namespace tandor::relay
