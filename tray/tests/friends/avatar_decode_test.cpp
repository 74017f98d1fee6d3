/*
 * Checks that avatar bytes become a 64 by 64 picture with four bytes per pixel in blue, green,
 * red, alpha order. The inputs are images drawn in memory and encoded by Qt, plus a few raw
 * strings. The tests cover exact pixels, stretching from other sizes, refused formats and a limit
 * on the decoded size. A refusal shows as an empty result.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "tray/src/friends/avatar_decode.hpp"

namespace tandor::tray {
namespace {

std::string encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // A format Qt cannot write fails here by name, instead of passing empty bytes on to a test that
  // expects a refusal.
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes.toStdString();
}

// Each channel varies in its own way with x and y, so swapped channels or swapped axes show up as
// wrong pixels. Alpha runs from 200 to 249 and is never opaque, so a lost or multiplied-in alpha
// shows too.
QImage pattern(int width, int height) {
  QImage image(width, height, QImage::Format_RGBA8888);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, QColor(x * 3 % 256, y * 5 % 256, (x + y) % 256, 200 + x % 50));
  }
  return image;
}

TEST(AvatarDecode, A64PngKeepsItsPixelsInBlueGreenRedAlpha) {
  const QImage source = pattern(64, 64);
  auto picture = decode_avatar(encode(source, "PNG"));
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->bgra.size(), 64u * 64u * 4u);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const QColor c = source.pixelColor(x, y);
      // Rows are packed without padding: x 2, y 1 starts at byte (64 + 2) * 4 = 264.
      const std::size_t at = (static_cast<std::size_t>(y) * 64 + x) * 4;
      ASSERT_EQ(picture->bgra[at], c.blue()) << x << "," << y;
      ASSERT_EQ(picture->bgra[at + 1], c.green());
      ASSERT_EQ(picture->bgra[at + 2], c.red());
      ASSERT_EQ(picture->bgra[at + 3], c.alpha());
    }
  }
}

TEST(AvatarDecode, OtherSizesAreStretchedTo64) {
  QImage one(1, 1, QImage::Format_RGBA8888);
  one.setPixelColor(0, 0, QColor(10, 20, 30, 255));
  auto uniform = decode_avatar(encode(one, "PNG"));
  ASSERT_TRUE(uniform);
  // Steps one pixel at a time; offset 0 is blue (30) and offset 2 is red (10).
  for (std::size_t i = 0; i < uniform->bgra.size(); i += 4) {
    ASSERT_EQ(uniform->bgra[i], 30);
    ASSERT_EQ(uniform->bgra[i + 2], 10);
  }
  // Left half black, right half white: the stretch keeps the halves apart.
  QImage wide(128, 32, QImage::Format_RGBA8888);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 128; ++x) wide.setPixelColor(x, y, x < 64 ? QColor(0, 0, 0) : QColor(255, 255, 255));
  }
  auto stretched = decode_avatar(encode(wide, "PNG"));
  ASSERT_TRUE(stretched);
  EXPECT_EQ(stretched->width, 64);
  // Row 10 is sampled at columns 5 and 60, which come from source columns near 10 and 120. Both
  // are far from the edge at column 64, so smoothing there cannot affect them.
  EXPECT_EQ(stretched->bgra[(10 * 64 + 5) * 4], 0);
  EXPECT_EQ(stretched->bgra[(10 * 64 + 60) * 4], 255);
  EXPECT_EQ(stretched->bgra[(10 * 64 + 5) * 4 + 3], 255);
}

TEST(AvatarDecode, OnlyTheFourWebFormatsAreDecoded) {
  const QImage source = pattern(20, 20);
  EXPECT_TRUE(decode_avatar(encode(source, "JPEG")));
  EXPECT_FALSE(decode_avatar(encode(source, "BMP"))) << "BMP is refused though Qt could read it";
  EXPECT_FALSE(decode_avatar("<html>Not Found</html>"));
  EXPECT_FALSE(decode_avatar(""));
  // A GIF89a of one red pixel (both palette entries red).
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\xff\x00\x00!\xf9\x04\x00\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                        43);
  auto red = decode_avatar(gif);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->bgra[2], 255);
  // 4097×4097 would need just over 64 MiB decoded; its PNG is small.
  QImage huge(4097, 4097, QImage::Format_RGBA8888);
  huge.fill(QColor(1, 2, 3));
  const std::string huge_png = encode(huge, "PNG");
  // Confirms the single-colour file is small when encoded, so the refusal below must come from the
  // decoded size.
  EXPECT_LT(huge_png.size(), 4'194'304u);
  EXPECT_FALSE(decode_avatar(huge_png));
}

}  // namespace
}  // namespace tandor::tray
