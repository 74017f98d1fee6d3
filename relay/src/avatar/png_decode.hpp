#pragma once
// PNG decoding for viewer avatars with libpng. The format is fixed:
// the bytes are not sniffed, so anything that is not a complete, undamaged PNG gives nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "relay/src/avatar/avatar_bitmap.hpp"

namespace tandor::relay {

struct PngDecodeLimits {
  std::uint32_t max_width = 128;
  std::uint32_t max_height = 128;
  // Memory for the decoded image together with every buffer libpng allocates for itself (its
  // structures, zlib's window, row buffers, chunk data), counted by our own allocator.
  std::size_t max_memory_bytes = 1024 * 1024;
};

// Any colour type and bit depth; palettes and transparency chunks are expanded, grey is copied
// into red, green and blue, a missing alpha is 255, and 16-bit samples are scaled to 8 bits with
// rounding (round(v * 255 / 65535)). No gamma or colour-space correction. Never logs, never throws.
std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, const PngDecodeLimits& limits = {});

}  // namespace tandor::relay
