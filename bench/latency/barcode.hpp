#pragma once
// The stamp the latency test window paints on every frame: a monotonic time and a frame counter
// as a grid of black and white blocks, large enough to survive H.264 and colour conversion, with
// a start marker and a CRC so that a torn or damaged picture reads as nothing rather than as a
// wrong time.

#include <cstdint>
#include <optional>
#include <span>

namespace tandor::bench {

struct Stamp {
  std::uint64_t micros = 0;  // CLOCK_MONOTONIC when the frame was painted
  std::uint32_t frame = 0;
  bool operator==(const Stamp&) const = default;
};

// 8 marker bits, 64 time bits, 32 frame bits, 16 CRC bits.
inline constexpr int kCodeBits = 120;
inline constexpr int kBlock = 32;  // a multiple of the 16-pixel macroblock keeps edges sharp
inline constexpr int kColumns = 30;
inline constexpr int kRows = kCodeBits / kColumns;
inline constexpr int kCodeWidth = kColumns * kBlock;
inline constexpr int kCodeHeight = kRows * kBlock;
// Where the code sits in the window, and so in every captured picture.
inline constexpr int kCodeX = 32;
inline constexpr int kCodeY = 32;

inline constexpr std::uint32_t kWhite = 0xffffff;
inline constexpr std::uint32_t kBlack = 0x000000;

// Writes the code into `pixels`: kCodeWidth x kCodeHeight words of 0x00RRGGBB, row after row.
// False when `pixels` has another size.
bool draw_code(Stamp stamp, std::span<std::uint32_t> pixels);

// An 8-bit luma picture, borrowed.
struct LumaView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next
};

// The stamp of a picture whose code sits at (kCodeX, kCodeY); nothing when the picture is too
// small, a block is neither clearly black nor clearly white, the marker is wrong or the CRC fails.
std::optional<Stamp> read_code(const LumaView& picture);

}  // namespace tandor::bench
