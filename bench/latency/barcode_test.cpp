#include "bench/latency/barcode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tandor::bench {
namespace {

// Room for the code and the widest shift, and no more: the noise is drawn pixel by pixel.
constexpr int kWidth = kCodeX + kCodeWidth + 32;
constexpr int kHeight = kCodeY + kCodeHeight + 32;
constexpr std::uint8_t kBackground = 74;  // the luma of the window's plain colour

// What a decoder hands over: limited-range luma, the code maybe a few pixels off, plus noise.
struct Damage {
  int dx = 0;
  int dy = 0;
  int noise = 0;  // each pixel moves by up to this much either way
  std::uint8_t black = 0;
  std::uint8_t white = 255;
};

struct Picture {
  std::vector<std::uint8_t> luma = std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth) * kHeight, kBackground);
  LumaView view() const { return {luma.data(), kWidth, kHeight, kWidth}; }
  std::uint8_t& at(int x, int y) { return luma[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)]; }
};

// Pastes the rows [first_row, last_row) of blocks of `stamp`'s code.
void paste_rows(Picture& picture, Stamp stamp, const Damage& damage, int first_row, int last_row) {
  std::vector<std::uint32_t> code(static_cast<std::size_t>(kCodeWidth) * kCodeHeight);
  ASSERT_TRUE(draw_code(stamp, code));
  for (int y = first_row * kBlock; y < last_row * kBlock; ++y) {
    for (int x = 0; x < kCodeWidth; ++x) {
      bool white = code[static_cast<std::size_t>(y) * kCodeWidth + static_cast<std::size_t>(x)] == kWhite;
      picture.at(kCodeX + damage.dx + x, kCodeY + damage.dy + y) = white ? damage.white : damage.black;
    }
  }
}

Picture picture_of(Stamp stamp, const Damage& damage = {}) {
  Picture picture;
  paste_rows(picture, stamp, damage, 0, kRows);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> wobble(-damage.noise, damage.noise);
  for (auto& pixel : picture.luma) pixel = static_cast<std::uint8_t>(std::clamp(pixel + wobble(random), 0, 255));
  return picture;
}

void fill_block(Picture& picture, int index, std::uint8_t value) {
  int left = kCodeX + (index % kColumns) * kBlock;
  int top = kCodeY + (index / kColumns) * kBlock;
  for (int y = top; y < top + kBlock; ++y) {
    for (int x = left; x < left + kBlock; ++x) picture.at(x, y) = value;
  }
}

int first_black_block(Stamp stamp) {
  std::vector<std::uint32_t> code(static_cast<std::size_t>(kCodeWidth) * kCodeHeight);
  draw_code(stamp, code);
  for (int index = 0; index < kCodeBits; ++index) {
    int x = (index % kColumns) * kBlock;
    int y = (index / kColumns) * kBlock;
    if (code[static_cast<std::size_t>(y) * kCodeWidth + static_cast<std::size_t>(x)] == kBlack) return index;
  }
  return 0;
}

TEST(Barcode, ReadsBackEveryStampThroughShiftNoiseAndLimitedRange) {
  const Stamp stamps[] = {
      {0, 0},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint32_t>::max()},
      {0x8000000000000001, 0x80000001},
      {1'234'567'890'123, 42},
  };
  const Damage damages[] = {
      {},
      {.black = 16, .white = 235},
      {.dx = 5, .dy = -4, .noise = 40, .black = 16, .white = 235},
      {.dx = -6, .dy = 6, .noise = 20, .black = 40, .white = 200},
  };
  for (const Stamp& stamp : stamps) {
    for (const Damage& damage : damages) {
      auto read = read_code(picture_of(stamp, damage).view());
      ASSERT_TRUE(read.has_value()) << stamp.micros << " shifted " << damage.dx << "," << damage.dy;
      EXPECT_EQ(*read, stamp);
    }
  }
}

TEST(Barcode, RefusesPicturesThatDoNotHoldOneWholeCode) {
  // The carry runs through every row of blocks, so each half of a torn picture differs.
  const Stamp stamp{(std::uint64_t{1} << 42) - 5, 960};
  const Stamp next{(std::uint64_t{1} << 42) + 16'662, 961};
  const Damage levels{.black = 16, .white = 235};

  // One wrong bit, in the marker, the time, the frame counter and the CRC.
  for (int index : {0, 7, 8, 40, 71, 72, 103, 104, 119}) {
    Picture picture = picture_of(stamp, levels);
    std::vector<std::uint32_t> code(static_cast<std::size_t>(kCodeWidth) * kCodeHeight);
    ASSERT_TRUE(draw_code(stamp, code));
    int x = (index % kColumns) * kBlock;
    int y = (index / kColumns) * kBlock;
    bool white = code[static_cast<std::size_t>(y) * kCodeWidth + static_cast<std::size_t>(x)] == kWhite;
    fill_block(picture, index, white ? levels.black : levels.white);
    EXPECT_FALSE(read_code(picture.view()).has_value()) << "block " << index << " flipped";
  }

  // Captured while the window was half repainted: the upper rows of one frame, the rest of the next.
  for (int split = 1; split < kRows; ++split) {
    Picture torn = picture_of(stamp, levels);
    paste_rows(torn, next, levels, split, kRows);
    EXPECT_FALSE(read_code(torn.view()).has_value()) << "torn at row " << split;
  }

  // Half way between black and white, over a black block: read as black it would pass the CRC.
  for (std::uint8_t level : {std::uint8_t{110}, std::uint8_t{150}}) {
    Picture grey = picture_of(stamp, levels);
    fill_block(grey, first_black_block(stamp), level);
    EXPECT_FALSE(read_code(grey.view()).has_value()) << "a block at " << int{level};
  }

  EXPECT_FALSE(read_code(Picture{}.view()).has_value()) << "no code painted";

  Picture whole = picture_of(stamp, levels);
  EXPECT_FALSE(read_code({whole.luma.data(), kCodeX + kCodeWidth - 1, kHeight, kWidth}).has_value()) << "too narrow";
  EXPECT_FALSE(read_code({whole.luma.data(), kWidth, kCodeY + kCodeHeight - 1, kWidth}).has_value()) << "too short";
}

TEST(Barcode, DrawsOnlyIntoABufferOfTheCodeSize) {
  std::vector<std::uint32_t> small(static_cast<std::size_t>(kCodeWidth) * kCodeHeight - 1);
  EXPECT_FALSE(draw_code({1, 1}, small));
}

}  // namespace
}  // namespace tandor::bench
