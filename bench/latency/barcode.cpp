/*
 * Turns a stamp into a grid of black and white blocks and reads it back from a luma picture.
 * Drawing lays out marker, time, frame counter and CRC as one row of bits, then paints each bit as
 * a block. Reading averages the middle of each block, rebuilds the same bits and takes the fields
 * in that same order. Both directions compute the CRC over the same byte form of the stamp, so a
 * change to the layout must be made on both sides.
 */
#include "bench/latency/barcode.hpp"

#include <array>

namespace tandor::bench {
namespace {

using Bits = std::array<bool, kCodeBits>;

constexpr std::uint8_t kMarker = 0xb4;
// Only the middle of a block is read: its edges blur under compression and scaling.
constexpr int kSampleInset = kBlock / 4;
// Block means between these two are neither black nor white: a blend of two frames, not a bit.
constexpr int kBlackBelow = 96;
constexpr int kWhiteAbove = 160;

// CRC-16/CCITT-FALSE.
std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xffff;
  for (std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      // The top bit is read before the shift, which drops it from the 16-bit value.
      bool top = (crc & 0x8000) != 0;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top) crc = static_cast<std::uint16_t>(crc ^ 0x1021);
    }
  }
  return crc;
}

// Big-endian, time then frame: the order in which the bits are painted, whatever the machine's
// byte order.
std::array<std::uint8_t, 12> payload_bytes(Stamp stamp) {
  std::array<std::uint8_t, 12> bytes{};
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp.micros >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(stamp.frame >> (24 - 8 * i));
  return bytes;
}

// Puts `count` bits of `value`, most significant first, at `at`.
void put(Bits& bits, int& at, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bits[static_cast<std::size_t>(at++)] = ((value >> i) & 1u) != 0;
}

// Moves `at` past the bits it reads, so calls must follow the order and widths used in `encode`.
std::uint64_t take(const Bits& bits, int& at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 1) | (bits[static_cast<std::size_t>(at++)] ? 1u : 0u);
  return value;
}

Bits encode(Stamp stamp) {
  Bits bits{};
  int at = 0;
  put(bits, at, kMarker, 8);
  put(bits, at, stamp.micros, 64);
  put(bits, at, stamp.frame, 32);
  put(bits, at, crc16(payload_bytes(stamp)), 16);
  return bits;
}

// The mean luma of the middle of block `index`.
int block_mean(const LumaView& picture, int index) {
  // Block 31 is column 1, row 1: its sample starts at 32 + 32 + 8 = 72 both ways and is 16 pixels
  // square.
  int left = kCodeX + (index % kColumns) * kBlock + kSampleInset;
  int top = kCodeY + (index / kColumns) * kBlock + kSampleInset;
  int side = kBlock - 2 * kSampleInset;
  int sum = 0;
  for (int y = top; y < top + side; ++y) {
    const std::uint8_t* row = picture.data + static_cast<std::ptrdiff_t>(y) * picture.stride;
    for (int x = left; x < left + side; ++x) sum += row[x];
  }
  return sum / (side * side);
}

}  // namespace

bool draw_code(Stamp stamp, std::span<std::uint32_t> pixels) {
  if (pixels.size() != static_cast<std::size_t>(kCodeWidth) * kCodeHeight) return false;
  Bits bits = encode(stamp);
  for (int y = 0; y < kCodeHeight; ++y) {
    for (int x = 0; x < kCodeWidth; ++x) {
      bool white = bits[static_cast<std::size_t>((y / kBlock) * kColumns + x / kBlock)];
      pixels[static_cast<std::size_t>(y) * kCodeWidth + static_cast<std::size_t>(x)] = white ? kWhite : kBlack;
    }
  }
  return true;
}

std::optional<Stamp> read_code(const LumaView& picture) {
  // `block_mean` does no bounds checks; this keeps its reads inside the picture, which must be at
  // least 992x160.
  if (picture.data == nullptr || picture.width < kCodeX + kCodeWidth || picture.height < kCodeY + kCodeHeight ||
      picture.stride < picture.width) {
    return std::nullopt;
  }
  Bits bits{};
  for (int i = 0; i < kCodeBits; ++i) {
    int mean = block_mean(picture, i);
    // The limits themselves count as bits: 96 is black, 160 is white, and 97 to 159 refuses the
    // whole picture.
    if (mean > kBlackBelow && mean < kWhiteAbove) return std::nullopt;
    bits[static_cast<std::size_t>(i)] = mean >= kWhiteAbove;
  }
  int at = 0;
  if (take(bits, at, 8) != kMarker) return std::nullopt;
  Stamp stamp;
  stamp.micros = take(bits, at, 64);
  stamp.frame = static_cast<std::uint32_t>(take(bits, at, 32));
  auto crc = static_cast<std::uint16_t>(take(bits, at, 16));
  // The CRC leaves out the marker, which was compared on its own above.
  if (crc != crc16(payload_bytes(stamp))) return std::nullopt;
  return stamp;
}

}  // namespace tandor::bench
