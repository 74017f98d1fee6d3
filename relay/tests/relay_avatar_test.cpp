// Viewer avatar preparation and avatar downloads. PNG fixtures are
// written in memory with libpng; the Discord CDN is a fake on 127.0.0.1.

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/runtime.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/base64.hpp"
#include "relay/src/avatar/avatar_download.hpp"
#include "relay/src/avatar/avatar_prepare.hpp"
#include "relay/src/avatar/avatar_url.hpp"
#include "relay/src/avatar/cdn_origin.hpp"
#include "relay/src/avatar/png_decode.hpp"
#include "relay/src/avatar/tent_resize.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::relay {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using tandor::testing::TcpTestServer;

// ---- PNG fixtures, written with libpng ----

struct PngPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = PNG_COLOR_TYPE_RGBA;
  // Bits per sample, not per pixel: with palette pictures of depth 4, one byte holds two pixels.
  int bit_depth = 8;
  Bytes samples{};  // rows in PNG layout (16-bit samples big-endian), concatenated
  std::vector<png_color> palette{};
  Bytes transparency{};  // tRNS alphas of palette entries
  bool interlaced = false;
};

// libpng calls this for each piece of output; the I/O pointer is the string handed to
// png_set_write_fn.
void append_output(png_structp png, png_bytep data, std::size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
// The output is already in memory, so there is nothing to flush, but libpng is given a function so
// that it does not use its own.
void flush_output(png_structp) {}

// Plain locals only: libpng reports errors by longjmp.
bool write_png_into(std::string& out, const PngPicture& picture, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error jumps back to here with a nonzero value. The jump skips destructors, which is
  // why the rows and the output string belong to the caller.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_output, flush_output);
  png_set_IHDR(png, info, picture.width, picture.height, picture.bit_depth, picture.color_type,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, and before the transparency that refers to
  // its entries.
  if (!picture.palette.empty()) {
    png_set_PLTE(png, info, const_cast<png_colorp>(picture.palette.data()), static_cast<int>(picture.palette.size()));
  }
  if (!picture.transparency.empty()) {
    png_set_tRNS(png, info, const_cast<png_bytep>(picture.transparency.data()),
                 static_cast<int>(picture.transparency.size()), nullptr);
  }
  png_write_info(png, info);
  // Takes the whole picture at once, which lets libpng make all the passes of an interlaced file
  // itself.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::string write_png(const PngPicture& picture) {
  // Derived from the data, so it holds for each colour type and depth: 4-bit palette samples of 12
  // * 24 = 288 bytes over 24 rows give 12 bytes a row. A height of zero must not reach the
  // division.
  std::size_t row_bytes = picture.height == 0 ? 0 : picture.samples.size() / picture.height;
  std::vector<png_bytep> rows;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    // libpng's row type is not const, though writing only reads the rows.
    rows.push_back(const_cast<png_bytep>(picture.samples.data()) + y * row_bytes);
  }
  std::string out;
  EXPECT_TRUE(write_png_into(out, picture, rows.data()));
  return out;
}

std::string rgba_png(std::uint32_t width, std::uint32_t height, const Bytes& pixels, bool interlaced = false) {
  return write_png({.width = width, .height = height, .samples = pixels, .interlaced = interlaced});
}

Bytes solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> colour) {
  Bytes pixels;
  for (std::uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
  return pixels;
}

// Every pixel different, so resampling or copying mistakes show.
Bytes pattern(std::uint32_t width, std::uint32_t height) {
  Bytes pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      pixels.push_back(static_cast<std::uint8_t>(x * 10 + 3));
      pixels.push_back(static_cast<std::uint8_t>(y * 10 + 5));
      pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF));
      pixels.push_back(static_cast<std::uint8_t>(255 - x - y));
    }
  }
  return pixels;
}

// Pixels that compress badly, so a cut-off file loses image data.
Bytes noise(std::uint32_t width, std::uint32_t height) {
  Bytes pixels;
  // A fixed seed makes the same picture in each run, so a cut at half the file always falls in the
  // same place.
  std::uint32_t state = 12345;
  for (std::uint32_t i = 0; i < width * height * 4; ++i) {
    state = state * 1103515245u + 12345u;
    // The middle bits are taken because the lowest bits of such a generator repeat after very few
    // steps.
    pixels.push_back(static_cast<std::uint8_t>(state >> 16));
  }
  return pixels;
}

// Only a view: the string must outlive its use. A temporary is fine as an argument, since it lives
// to the end of the full expression.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bitmap of a prepared avatar; fails the test when there is none.
Bytes avatar_of(const std::string& png) {
  // Decodes the text back to pixels with the strict decoder, so callers check the picture and the
  // encoding at once. After a failure it returns an empty bitmap, which is why callers assert the
  // size before reading pixels.
  std::optional<std::string> text = prepare_avatar_text(as_bytes(png));
  EXPECT_TRUE(text.has_value());
  if (!text) return {};
  EXPECT_EQ(text->size(), kAvatarTextLength);
  auto bitmap = decode_base64_strict(*text);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(bitmap) << bitmap.error().full();
  if (!bitmap) return {};
  EXPECT_EQ(bitmap->size(), kAvatarBytes);
  return *bitmap;
}

std::array<std::uint8_t, 4> pixel_at(const Bytes& bitmap, std::uint32_t x, std::uint32_t y) {
  // Four bytes a pixel, row after row: with a side of 24, pixel (5, 7) starts at (7 * 24 + 5) * 4
  // = 692. The coordinates are not checked against the bitmap's size.
  std::size_t at = (std::size_t{y} * kAvatarSide + x) * 4;
  return {bitmap[at], bitmap[at + 1], bitmap[at + 2], bitmap[at + 3]};
}

// ---- Preparation ----

TEST(Base64, UsesTheStandardAlphabetWithPadding) {
  auto encode = [](std::string_view text) { return encode_base64(as_bytes(std::string(text))); };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  // The three bytes split into the six-bit values 62, 63, 62, 63, which are the two symbols where
  // the standard and the URL-safe alphabets differ.
  EXPECT_EQ(encode("\xfb\xff\xbf"), "+/+/");
}

TEST(AvatarPreparation, A24By24RgbaPngComesOutByteForByte) {
  Bytes pixels = pattern(24, 24);
  std::optional<std::string> text = prepare_avatar_text(as_bytes(rgba_png(24, 24, pixels)));
  ASSERT_TRUE(text);
  // 24 * 24 * 4 = 2304 bytes, and 2304 / 3 * 4 = 3072 characters. As 2304 is divisible by 3, there
  // is no padding.
  EXPECT_EQ(text->size(), 3072u);
  EXPECT_EQ(*text, encode_base64(pixels));
}

TEST(AvatarPreparation, ASingleColour64By64GivesThatColourEverywhere) {
  Bytes bitmap = avatar_of(rgba_png(64, 64, solid(64, 64, {12, 200, 77, 180})));
  ASSERT_EQ(bitmap.size(), kAvatarBytes);
  for (std::uint32_t y = 0; y < kAvatarSide; ++y) {
    for (std::uint32_t x = 0; x < kAvatarSide; ++x) {
      // Resampling weights have to add up to one; if they did not, a plain colour would come out
      // lighter or darker, most likely near the edges.
      EXPECT_EQ(pixel_at(bitmap, x, y), (std::array<std::uint8_t, 4>{12, 200, 77, 180})) << x << "," << y;
    }
  }
}

TEST(AvatarPreparation, A16By16IsEnlargedByLinearInterpolation) {
  Bytes pixels;  // grey ramp along x: column x has 16 * x
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) pixels.insert(pixels.end(), {std::uint8_t(16 * x), 0, 0, 255});
  }
  Bytes bitmap = avatar_of(rgba_png(16, 16, pixels));
  ASSERT_EQ(bitmap.size(), kAvatarBytes);
  for (std::uint32_t x = 0; x < kAvatarSide; ++x) {
    // Maps the centre of output column x to an input position. Column 1 gives 1.5 * 16 / 24 - 0.5
    // = 0.5, halfway between 0 and 16, so 8. Columns 0 and 23 land at about -0.17 and 15.17,
    // outside the picture, and are clamped to the edge pixels.
    double source = std::clamp((x + 0.5) * 16.0 / 24.0 - 0.5, 0.0, 15.0);
    auto expected = static_cast<int>(std::lround(16.0 * source));
    for (std::uint32_t y = 0; y < kAvatarSide; ++y) {
      auto p = pixel_at(bitmap, x, y);
      // One step of tolerance leaves room for rounding in the resize; the exact edge values are
      // checked below.
      EXPECT_NEAR(p[0], expected, 1) << x << "," << y;
      EXPECT_EQ(p[3], 255);
    }
  }
  EXPECT_EQ(pixel_at(bitmap, 0, 0)[0], 0);
  EXPECT_EQ(pixel_at(bitmap, 23, 0)[0], 240);
}

TEST(AvatarPreparation, TransparentPixelsTintTheirNeighboursWithoutPremultiplication) {
  // 48 x 48: an 8-pixel border of transparent red around opaque blue.
  Bytes pixels;
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 48; ++x) {
      // The border is 8 pixels wide, so input columns 0 to 7 and 40 to 47 are red and the first
      // blue one is column 8.
      bool border = x < 8 || y < 8 || x >= 40 || y >= 40;
      pixels.insert(pixels.end(), border ? std::initializer_list<std::uint8_t>{255, 0, 0, 0}
                                         : std::initializer_list<std::uint8_t>{0, 0, 255, 255});
    }
  }
  Bytes bitmap = avatar_of(rgba_png(48, 48, pixels));
  ASSERT_EQ(bitmap.size(), kAvatarBytes);
  EXPECT_EQ(pixel_at(bitmap, 0, 12), (std::array<std::uint8_t, 4>{255, 0, 0, 0}));
  // Output column 3 takes input columns 5 to 8 with weights 1/8, 3/8, 3/8, 1/8.
  EXPECT_EQ(pixel_at(bitmap, 3, 12), (std::array<std::uint8_t, 4>{223, 0, 32, 32}));
  EXPECT_EQ(pixel_at(bitmap, 12, 12), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST(AvatarPreparation, SixteenBitSamplesAreScaledWithRounding) {
  // round(v / 257): 25828 is 100.498 x 257, 25829 is 100.502 x 257; truncation (v >> 8) would
  // give 100 for both, and 129 >> 8 would be 0.
  const std::uint16_t values[] = {0, 128, 129, 25828, 25829, 65535, 32896, 1000};
  const std::uint8_t expected[] = {0, 0, 1, 100, 101, 255, 128, 4};
  Bytes samples;
  Bytes want;
  for (std::uint32_t i = 0; i < 24 * 24; ++i) {
    for (int c = 0; c < 4; ++c) {
      // Shifting by the channel number sends each of the eight values through all four channels,
      // alpha included.
      std::size_t k = (i + static_cast<std::size_t>(c)) % std::size(values);
      // High byte first, as PNG stores 16-bit samples.
      samples.push_back(static_cast<std::uint8_t>(values[k] >> 8));
      samples.push_back(static_cast<std::uint8_t>(values[k] & 0xFF));
      want.push_back(expected[k]);
    }
  }
  std::string png = write_png({.width = 24, .height = 24, .bit_depth = 16, .samples = samples});
  EXPECT_EQ(avatar_of(png), want);
}

TEST(AvatarPreparation, SixteenBitGreyWithAlphaGivesEqualColourChannels) {
  Bytes samples;
  // One pixel is two 16-bit samples, grey and then alpha, which makes four bytes.
  for (std::uint32_t i = 0; i < 24 * 24; ++i) samples.insert(samples.end(), {0x64, 0xE5, 0x80, 0x80});
  std::string png = write_png(
      {.width = 24, .height = 24, .color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .bit_depth = 16, .samples = samples});
  Bytes bitmap = avatar_of(png);
  ASSERT_EQ(bitmap.size(), kAvatarBytes);
  // 0x64E5 = 25829 -> 101; 0x8080 = 32896 -> 128.
  EXPECT_EQ(pixel_at(bitmap, 5, 7), (std::array<std::uint8_t, 4>{101, 101, 101, 128}));
}

TEST(AvatarPreparation, GreyPalettesAndInterlacingAreExpanded) {
  {
    Bytes grey(24 * 24, 77);
    Bytes bitmap = avatar_of(write_png({.width = 24, .height = 24, .color_type = PNG_COLOR_TYPE_GRAY, .samples = grey}));
    ASSERT_EQ(bitmap.size(), kAvatarBytes);
    // A grey picture has no alpha, so the opaque value 255 has to be filled in and the grey copied
    // to all three colours.
    EXPECT_EQ(pixel_at(bitmap, 0, 0), (std::array<std::uint8_t, 4>{77, 77, 77, 255}));
  }
  {
    Bytes grey_alpha;
    for (int i = 0; i < 24 * 24; ++i) grey_alpha.insert(grey_alpha.end(), {200, 10});
    Bytes bitmap = avatar_of(
        write_png({.width = 24, .height = 24, .color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .samples = grey_alpha}));
    ASSERT_EQ(bitmap.size(), kAvatarBytes);
    EXPECT_EQ(pixel_at(bitmap, 23, 23), (std::array<std::uint8_t, 4>{200, 200, 200, 10}));
  }
  {
    // 4-bit palette, two entries per byte: entry 0 opaque green, entry 1 half-transparent white.
    Bytes indices(12 * 24, 0x01);
    PngPicture picture{.width = 24, .height = 24, .color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 4, .samples = indices};
    picture.palette = {{0, 255, 0}, {255, 255, 255}};
    // One alpha for each palette entry, in the same order; the alpha of a pixel comes from its
    // index.
    picture.transparency = {255, 128};
    Bytes bitmap = avatar_of(write_png(picture));
    ASSERT_EQ(bitmap.size(), kAvatarBytes);
    EXPECT_EQ(pixel_at(bitmap, 0, 0), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel_at(bitmap, 1, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 128}));
  }
  {
    Bytes pixels = pattern(24, 24);
    // Interlacing changes only the order in which pixels are stored, so the result must equal the
    // plain picture.
    EXPECT_EQ(avatar_of(rgba_png(24, 24, pixels, /*interlaced=*/true)), pixels);
  }
}

TEST(AvatarPreparation, OversizedJpegEmptyAndTruncatedInputsGiveNothing) {
  // The limit of 128 applies to each side on its own: either side at 129 is refused even though
  // the other is small, and 128 by 128 still passes.
  EXPECT_FALSE(prepare_avatar_text(as_bytes(rgba_png(129, 64, solid(129, 64, {1, 2, 3, 4})))));
  EXPECT_FALSE(prepare_avatar_text(as_bytes(rgba_png(64, 129, solid(64, 129, {1, 2, 3, 4})))));
  EXPECT_TRUE(prepare_avatar_text(as_bytes(rgba_png(128, 128, solid(128, 128, {1, 2, 3, 4})))));

  // The start of a JFIF file: not sniffed, simply not a PNG.
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00\x43\x00"
                         "\x08\x06\x06\x07\x06\x05\x08\x07\x07\x07\x09\x09\x08\x0A\x0C\x14\x0D\x0C\x0B\x0B\xFF\xD9",
                         46);
  EXPECT_FALSE(prepare_avatar_text(as_bytes(jpeg)));
  EXPECT_FALSE(prepare_avatar_text({}));

  std::string whole = rgba_png(64, 64, noise(64, 64));
  // Proves that the whole file is good, so the failures below come from the cuts and not from the
  // picture.
  ASSERT_TRUE(prepare_avatar_text(as_bytes(whole)));
  EXPECT_FALSE(prepare_avatar_text(as_bytes(whole.substr(0, whole.size() / 2))));
  EXPECT_FALSE(prepare_avatar_text(as_bytes(whole.substr(0, 8))));           // signature only
  // The closing IEND chunk is 12 bytes: length, type and checksum of 4 bytes each and no data. The
  // image data is complete here, and the file is still refused.
  EXPECT_FALSE(prepare_avatar_text(as_bytes(whole.substr(0, whole.size() - 12))));  // no IEND
  std::string damaged = whole;
  // One changed byte keeps the file's length and structure, so what gives the damage away is the
  // chunk's checksum.
  damaged[whole.size() / 2] = static_cast<char>(damaged[whole.size() / 2] ^ 0x5A);  // IDAT CRC fails
  EXPECT_FALSE(prepare_avatar_text(as_bytes(damaged)));
}

TEST(AvatarPreparation, TheDecoderWorksWithinItsMemoryBudget) {
  std::string png = rgba_png(64, 64, noise(64, 64));
  EXPECT_TRUE(decode_png_rgba(as_bytes(png)));
  // 64 x 64 x 4 = 16 KiB of image alone; with zlib's window on top it cannot fit in 32 KiB.
  EXPECT_FALSE(decode_png_rgba(as_bytes(png), {.max_memory_bytes = 32 * 1024}));
  // One column less than the picture has: the limits are the caller's to set and are not fixed at
  // the avatar's 128.
  EXPECT_FALSE(decode_png_rgba(as_bytes(png), {.max_width = 63}));
}

TEST(AvatarPreparation, TheJobFreesItsDownloadSlotOnEveryPath) {
  async::Semaphore slots(1);
  // The only permit is taken here and moved into the job, so the count can return to 1 only if the
  // job gives it back.
  auto slot = slots.try_acquire();
  ASSERT_TRUE(slot);
  EXPECT_FALSE(prepare_viewer_avatar("not a png", std::move(*slot)));
  EXPECT_EQ(slots.available(), 1u);
  // The permit must be free again for this to work, so the second half also depends on the failed
  // job having released it.
  slot = slots.try_acquire();
  ASSERT_TRUE(slot);
  EXPECT_TRUE(prepare_viewer_avatar(rgba_png(24, 24, pattern(24, 24)), std::move(*slot)));
  EXPECT_EQ(slots.available(), 1u);
}

// ---- URL check ----

constexpr std::string_view kHash = "0123456789abcdefABCDEF0123456789";

TEST(CdnOriginSetting, ParsesOriginsAndAllowsHttpOnlyOnLoopback) {
  // The fields are whether TLS is used, the host and the port; without a port, https means 443 and
  // http means 80.
  EXPECT_EQ(parse_cdn_origin("https://cdn.discordapp.com"), (CdnOrigin{true, "cdn.discordapp.com", 443}));
  // Scheme and host are compared without regard to case, so they are stored in lower case. A
  // single trailing slash is tolerated, whereas a real path is refused below.
  EXPECT_EQ(parse_cdn_origin("HTTPS://CDN.Example.com:8443/"), (CdnOrigin{true, "cdn.example.com", 8443}));
  EXPECT_EQ(parse_cdn_origin("http://127.0.0.1:9000"), (CdnOrigin{false, "127.0.0.1", 9000}));
  // The brackets stay part of the host, which keeps an IPv6 address distinct from a port
  // separator.
  EXPECT_EQ(parse_cdn_origin("http://[::1]"), (CdnOrigin{false, "[::1]", 80}));
  EXPECT_EQ(parse_cdn_origin("http://localhost:1"), (CdnOrigin{false, "localhost", 1}));
  // Besides plain http to a remote host, the refused forms carry something an origin does not have
  // (path, user, query, fragment), lack a scheme or host, or name a port outside 1 to 65535.
  for (std::string_view bad : {"", "cdn.discordapp.com", "http://cdn.discordapp.com", "ftp://127.0.0.1",
                               "https://cdn.discordapp.com/avatars", "https://u@cdn.discordapp.com",
                               "https://cdn.discordapp.com?x", "https://cdn.discordapp.com#x", "https://:443",
                               "https://cdn.discordapp.com:0", "https://cdn.discordapp.com:70000"}) {
    EXPECT_FALSE(parse_cdn_origin(bad)) << bad;
  }
}

TEST(CdnOriginSetting, ComesFromTheEnvironmentWithDiscordAsDefault) {
  ::unsetenv(kDiscordCdnOriginVariable);
  // The variable belongs to the whole process, so it is cleared before this check and again at the
  // end, to keep other tests from seeing a leftover value.
  EXPECT_EQ(cdn_origin_from_environment(), parse_cdn_origin(kDefaultDiscordCdnOrigin));
  ::setenv(kDiscordCdnOriginVariable, "", 1);
  EXPECT_EQ(cdn_origin_from_environment(), parse_cdn_origin(kDefaultDiscordCdnOrigin));
  ::setenv(kDiscordCdnOriginVariable, "http://127.0.0.1:4567", 1);
  EXPECT_EQ(cdn_origin_from_environment(), (CdnOrigin{false, "127.0.0.1", 4567}));
  ::setenv(kDiscordCdnOriginVariable, "http://example.com", 1);
  EXPECT_FALSE(cdn_origin_from_environment());  // malformed: downloads off
  ::unsetenv(kDiscordCdnOriginVariable);
}

TEST(AvatarUrlCheck, AcceptsOnlyTheDiscordAvatarForm) {
  const CdnOrigin discord = *parse_cdn_origin(kDefaultDiscordCdnOrigin);
  const std::string id = "80351110224678912";
  const std::string file = std::string(kHash) + ".png";
  // The account defaults to the one in the good URL, so most cases vary the URL alone.
  auto check = [&](const std::string& url, const std::string& account = "80351110224678912") {
    return validate_avatar_url(discord, account, url).has_value();
  };
  const std::string good = "https://cdn.discordapp.com/avatars/" + id + "/" + file + "?size=64";
  EXPECT_TRUE(check(good));
  // The text must come back unchanged, as it is the address that will be requested.
  EXPECT_EQ(validate_avatar_url(discord, id, good)->text(), good);
  EXPECT_TRUE(check("https://cdn.discordapp.com/avatars/" + id + "/a_" + file + "?size=64"));
  // Port 443 written out is the https default, so this is the same origin; the next case does the
  // same for the letter case of the host.
  EXPECT_TRUE(check("https://cdn.discordapp.com:443/avatars/" + id + "/" + file + "?size=64"));
  EXPECT_TRUE(check("https://CDN.discordapp.com/avatars/" + id + "/" + file + "?size=64"));
  // The shortest and the longest account id that are allowed, 1 and 20 digits.
  EXPECT_TRUE(check("https://cdn.discordapp.com/avatars/1/" + file + "?size=64", "1"));
  EXPECT_TRUE(check("https://cdn.discordapp.com/avatars/12345678901234567890/" + file + "?size=64",
                    "12345678901234567890"));

  EXPECT_FALSE(validate_avatar_url(discord, id, std::nullopt));
  const std::string path = "/avatars/" + id + "/" + file;
  // Each entry departs from the good URL in one respect: query, account id, extension, hash length
  // or digits, path, fragment, user part, scheme, port or host. The percent-encoded path shows
  // that the text is matched as written and not decoded first.
  for (const std::string& bad : {
           "https://cdn.discordapp.com" + path + "?size=128",
           "https://cdn.discordapp.com" + path,
           "https://cdn.discordapp.com" + path + "?",
           "https://cdn.discordapp.com" + path + "?size=64&x=1",
           "https://cdn.discordapp.com/avatars/1234/" + file + "?size=64",
           "https://cdn.discordapp.com/avatars/" + id + "/" + std::string(kHash) + ".jpg?size=64",
           "https://cdn.discordapp.com/avatars/" + id + "/" + std::string(kHash) + ".PNG?size=64",
           "https://cdn.discordapp.com/avatars/" + id + "/" + std::string(kHash).substr(1) + ".png?size=64",
           "https://cdn.discordapp.com/avatars/" + id + "/" + std::string(kHash) + "0.png?size=64",
           "https://cdn.discordapp.com/avatars/" + id + "/g" + std::string(kHash).substr(1) + ".png?size=64",
           "https://cdn.discordapp.com/avatars/" + id + "/b_" + file + "?size=64",
           "https://cdn.discordapp.com/avatars/" + id + "/x/" + file + "?size=64",
           "https://cdn.discordapp.com/avatars/" + id + "/" + file + "/?size=64",
           "https://cdn.discordapp.com/%61vatars/" + id + "/" + file + "?size=64",
           "https://cdn.discordapp.com/icons/" + id + "/" + file + "?size=64",
           "https://cdn.discordapp.com" + path + "?size=64#",
           "https://@cdn.discordapp.com" + path + "?size=64",
           "https://u:p@cdn.discordapp.com" + path + "?size=64",
           "http://cdn.discordapp.com" + path + "?size=64",
           "https://cdn.discordapp.com:8443" + path + "?size=64",
           "https://media.discordapp.net" + path + "?size=64",
           "https://cdn.discordapp.com.example.com" + path + "?size=64",
           "cdn.discordapp.com" + path + "?size=64",
       }) {
    EXPECT_FALSE(check(bad)) << bad;
  }
  // The account id itself: 1 to 20 ASCII digits.
  EXPECT_FALSE(check("https://cdn.discordapp.com/avatars/123456789012345678901/" + file + "?size=64",
                     "123456789012345678901"));
  EXPECT_FALSE(check("https://cdn.discordapp.com/avatars//" + file + "?size=64", ""));
  // The URL carries the same id as the account here, so the mismatch rule cannot be what refuses
  // it; only the rule on the id's form can.
  EXPECT_FALSE(check("https://cdn.discordapp.com/avatars/12a/" + file + "?size=64", "12a"));
}

// ---- Downloads from a fake CDN ----

// A fake CDN: answers each request with `respond(target)`, or leaves it waiting.
class FakeCdn {
 public:
  using Responder = std::function<std::string(const std::string& target)>;

  explicit FakeCdn(Responder respond)
      : respond_(std::move(respond)), server_([this](int fd) { serve(fd); }) {}

  std::uint16_t port() const { return server_.port(); }
  int connections() const { return server_.connections(); }
  std::vector<std::string> targets() const {
    // Returns a copy made under the lock, because connection threads append to the list while a
    // test reads it.
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  void serve(int fd) {
    std::string head = tandor::testing::read_http_head(fd);
    // No request arrived on this connection, so there is no target to record or answer.
    if (head.empty()) return;
    std::string target = tandor::testing::request_target(head);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is sent, so a test that has received its answer also finds the
      // target in the list.
      targets_.push_back(target);
    }
    // Called without the lock, so a slow responder does not hold up other connections or
    // `targets()`.
    std::string answer = respond_(target);
    if (!answer.empty()) tandor::testing::write_all(fd, answer);
    tandor::testing::read_exactly(fd, 1);  // until the client hangs up (or the server stops)
  }

  Responder respond_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  TcpTestServer server_;  // last: its threads stop before the members above go
};

const std::string kAccount = "123456789012345678";

std::string avatar_path() { return "/avatars/" + kAccount + "/" + std::string(kHash) + ".png?size=64"; }

std::string png_answer(const std::string& body) { return tandor::testing::http_response(200, "OK", body, "image/png"); }

class AvatarDownloadTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> body) {
    return runtime_.block_on(std::move(body));
  }

  AvatarDownloads& downloads_for(const FakeCdn& cdn, AvatarDownloadSettings settings = {}) {
    // The fake's port is known only once it runs, so the origin is always filled in here, over
    // whatever the settings held.
    settings.origin = parse_cdn_origin(cdn.origin());
    // Replaces any earlier downloads object, which starts a new set of permits and slots. This has
    // to run before `url_on` or `fetch`, as both use `downloads_`.
    downloads_.emplace(std::move(settings), runtime_blocking_runner(runtime_));
    return *downloads_;
  }

  AvatarUrl url_on(const FakeCdn& cdn) {
    // Takes the same check as a real URL does, since a download accepts only a checked one.
    auto url = downloads_->check_url(kAccount, cdn.origin() + avatar_path());
    EXPECT_TRUE(url);
    return *url;
  }

  std::optional<std::string> fetch(const FakeCdn& cdn) { return run(fetch_viewer_avatar(*downloads_, url_on(cdn))); }

  template <class Condition>
  static bool eventually(Condition condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
    // Asks once more after the last wait, so a condition that comes true at the very end still
    // counts. The wait lasts at least two seconds before giving up.
    return condition();
  }

  // Declared before `downloads_`, so it is destroyed after it; the downloads object holds a runner
  // built on this runtime.
  async::Runtime runtime_ = std::move(async::build_async_runtime(2).value());
  std::optional<AvatarDownloads> downloads_;
};

TEST_F(AvatarDownloadTest, AnAvatarFromTheCdnIsDownloadedAndPrepared) {
  const std::string png = rgba_png(64, 64, solid(64, 64, {9, 99, 199, 255}));
  FakeCdn cdn([&](const std::string&) { return png_answer(png); });
  downloads_for(cdn);
  std::optional<std::string> avatar = fetch(cdn);
  ASSERT_TRUE(avatar);
  // A plain colour survives the reduction from 64 to 24 unchanged, so the expected text can be
  // computed without the resizer.
  EXPECT_EQ(*avatar, encode_base64(solid(24, 24, {9, 99, 199, 255})));
  EXPECT_EQ(cdn.targets(), std::vector<std::string>{avatar_path()});
  // 16 permits and 4 slots are the totals under default settings, so equal counts mean that the
  // finished download returned both.
  EXPECT_EQ(downloads_->free_avatar_permits(), 16u);
  EXPECT_EQ(downloads_->free_download_slots(), 4u);
}

TEST_F(AvatarDownloadTest, ABodyOfExactlyTheLimitIsStillRead) {
  std::string png = rgba_png(24, 24, pattern(24, 24));
  // The body is filled up to 65536 bytes, the largest size that is accepted.
  std::string body = png + std::string(65536 - png.size(), '\0');  // bytes after IEND are not read
  FakeCdn cdn([&](const std::string&) { return png_answer(body); });
  downloads_for(cdn);
  EXPECT_EQ(fetch(cdn), encode_base64(pattern(24, 24)));
}

TEST_F(AvatarDownloadTest, ABodyOverTheLimitIsAbandoned) {
  std::string png = rgba_png(24, 24, pattern(24, 24));
  // A valid picture comes first, so a download that merely cut the body at the limit would still
  // yield an avatar and fail the test.
  std::string body = png + std::string(70000 - png.size(), '\0');
  {
    FakeCdn declared([&](const std::string&) { return png_answer(body); });
    downloads_for(declared);
    EXPECT_FALSE(fetch(declared));
  }
  {
    // No declared length: the fake sends 70,000 bytes and keeps the connection open, so only
    // counting the bytes can end the download before the time limit.
    FakeCdn undeclared([&](const std::string&) {
      return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" + body;
    });
    // The long time limit keeps the two causes apart: finishing within 5 seconds cannot be the
    // work of a 20 second limit.
    downloads_for(undeclared, {.time_limit = 20s});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch(undeclared));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Giving up in the middle of a body has to free the slot as well.
    EXPECT_EQ(downloads_->free_download_slots(), 4u);
  }
}

TEST_F(AvatarDownloadTest, ARedirectIsNotFollowed) {
  const std::string png = rgba_png(24, 24, pattern(24, 24));
  // This address has the accepted form and the same origin, so it is the rule against redirects
  // that refuses it, not the URL check.
  const std::string elsewhere = "/avatars/" + kAccount + "/a_" + std::string(kHash) + ".png?size=64";
  FakeCdn cdn([&](const std::string& target) {
    // The fake would serve a good picture here, so following the redirect would show up as an
    // avatar and as a second target.
    if (target == elsewhere) return png_answer(png);
    return "HTTP/1.1 302 Found\r\nLocation: " + elsewhere + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  downloads_for(cdn);
  EXPECT_FALSE(fetch(cdn));
  EXPECT_EQ(cdn.targets(), std::vector<std::string>{avatar_path()});
}

TEST_F(AvatarDownloadTest, AStatusOutside200To299GivesNothing) {
  const std::string png = rgba_png(24, 24, pattern(24, 24));
  // The body is a valid picture, which leaves the status as the only reason to refuse it.
  FakeCdn cdn([&](const std::string&) { return tandor::testing::http_response(404, "Not Found", png, "image/png"); });
  downloads_for(cdn);
  EXPECT_FALSE(fetch(cdn));
  EXPECT_EQ(cdn.connections(), 1);
}

TEST_F(AvatarDownloadTest, AUrlOutsideTheOriginIsRefusedWithoutAnyRequest) {
  const std::string png = rgba_png(24, 24, pattern(24, 24));
  FakeCdn cdn([&](const std::string&) { return png_answer(png); });
  AvatarDownloads& downloads = downloads_for(cdn);
  const std::string port = std::to_string(cdn.port());
  // The neighbouring port, or 1 when the fake sits on the highest one, so the number stays valid
  // and always differs.
  const std::string other_port = std::to_string(cdn.port() == 65535 ? 1 : cdn.port() + 1);
  // Each address differs from the configured origin or the expected path in one place. "localhost"
  // and a missing port are refused too: names are not resolved for the comparison, and no port
  // means 80.
  for (const std::string& outside : {
           "http://127.0.0.1:" + other_port + avatar_path(),
           "http://localhost:" + port + avatar_path(),
           "http://127.0.0.2:" + port + avatar_path(),
           "https://127.0.0.1:" + port + avatar_path(),
           "http://127.0.0.1" + avatar_path(),
           "https://cdn.discordapp.com" + avatar_path(),
           "http://127.0.0.1:" + port + "/avatars/1/" + std::string(kHash) + ".png?size=64",
           "http://127.0.0.1:" + port + "/other" + avatar_path(),
       }) {
    EXPECT_FALSE(downloads.check_url(kAccount, outside)) << outside;
  }
  EXPECT_FALSE(downloads.check_url(kAccount, std::nullopt));
  // The control case: with nothing altered, the same check passes.
  EXPECT_TRUE(downloads.check_url(kAccount, cdn.origin() + avatar_path()));

  AvatarDownloads off({}, runtime_blocking_runner(runtime_));  // a malformed setting: downloads off
  EXPECT_FALSE(off.check_url(kAccount, cdn.origin() + avatar_path()));
  // Gives a stray request time to arrive, since a count of 0 taken at once would prove little.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cdn.connections(), 0);
}

TEST_F(AvatarDownloadTest, AServerThatDoesNotAnswerRunsIntoTheTimeLimit) {
  FakeCdn cdn([](const std::string&) { return std::string(); });
  downloads_for(cdn, {.time_limit = 300ms});
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch(cdn));
  auto took = std::chrono::steady_clock::now() - start;
  // A little under the 300 ms limit to allow for timer differences, yet long enough to show that
  // the download waited instead of failing at once.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  // Running out of time must return the slot and the permit just as a finished download does.
  EXPECT_EQ(downloads_->free_download_slots(), 4u);
  EXPECT_EQ(downloads_->free_avatar_permits(), 16u);
}

TEST_F(AvatarDownloadTest, ACdnNameThatTakesLongToLookUpRunsIntoTheTimeLimitAndHoldsUpNoOtherDownload) {
  const std::string png = rgba_png(24, 24, pattern(24, 24));
  FakeCdn slow_cdn([&](const std::string&) { return png_answer(png); });
  FakeCdn fast_cdn([&](const std::string&) { return png_answer(png); });
  // "localhost" is found at once, except for the slow CDN's port.
  net::LookupFunction lookup = [slow = slow_cdn.port()](const std::string&, const std::string& port) {
    // Blocks its thread, as a system lookup would. Five seconds is far beyond the limit of 400 ms,
    // so the download cannot succeed by waiting it out.
    if (port == std::to_string(slow)) std::this_thread::sleep_for(5s);
    return Result<net::Endpoints>(net::Endpoints{
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port)))});
  };
  auto downloads_from = [&](const FakeCdn& cdn) {
    // Each CDN gets its own downloads object, so the two share no permits or slots; what they do
    // share is the runtime.
    AvatarDownloadSettings settings{.time_limit = 400ms, .lookup = lookup};
    settings.origin = parse_cdn_origin("http://localhost:" + std::to_string(cdn.port()));
    return std::make_unique<AvatarDownloads>(settings, runtime_blocking_runner(runtime_));
  };
  auto slow_downloads = downloads_from(slow_cdn);
  auto fast_downloads = downloads_from(fast_cdn);
  auto url_of = [&](AvatarDownloads& downloads, const FakeCdn& cdn) {
    return *downloads.check_url(kAccount, "http://localhost:" + std::to_string(cdn.port()) + avatar_path());
  };

  const auto start = std::chrono::steady_clock::now();
  auto slow = async::spawn(runtime_.executor(), fetch_viewer_avatar(*slow_downloads, url_of(*slow_downloads, slow_cdn)));
  EXPECT_TRUE(run(fetch_viewer_avatar(*fast_downloads, url_of(*fast_downloads, fast_cdn))));
  // Less than the slow download's limit of 400 ms, so the fast one finished while the other was
  // still waiting for its lookup.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);

  auto outcome = run(slow.join());
  // The task itself ended normally and its result is empty: a time limit yields no avatar, not an
  // aborted task.
  EXPECT_TRUE(outcome && !outcome->has_value());
  // Well under the five seconds of the lookup, so the download did not wait for the blocked call
  // to return.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The lookup never delivered an address in time, so no connection was attempted.
  EXPECT_EQ(slow_cdn.connections(), 0);
  EXPECT_EQ(slow_downloads->free_download_slots(), 4u);
  EXPECT_EQ(slow_downloads->free_avatar_permits(), 16u);
}

TEST_F(AvatarDownloadTest, WithoutAFreePermitThereIsNoDownload_AbandoningReturnsThePermit) {
  FakeCdn cdn([](const std::string&) { return std::string(); });  // keeps every download waiting
  downloads_for(cdn, {.avatar_permits = 1, .time_limit = 20s});
  auto stalled = async::spawn(runtime_.executor(), fetch_viewer_avatar(*downloads_, url_on(cdn)));
  // The request has reached the fake by now, so the stalled download holds its permit and one of
  // the four slots.
  ASSERT_TRUE(eventually([&] { return cdn.connections() == 1; }));
  EXPECT_EQ(downloads_->free_avatar_permits(), 0u);
  EXPECT_EQ(downloads_->free_download_slots(), 3u);

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch(cdn));  // no permit free: gives up at once, no request
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The count is still 1, so the refused download made no connection of its own.
  EXPECT_EQ(cdn.connections(), 1);

  stalled.abort();
  auto outcome = run(stalled.join());
  // Accepts either a cancelled task or one that ended without an avatar; only a delivered avatar
  // would be wrong.
  EXPECT_FALSE(outcome && outcome->has_value());
  // Far below the 20 second limit, so it was the abort and not the time limit that ended the
  // download.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Abandoning the task has to release both holdings; a lost permit would block further downloads
  // for good, as there is only one.
  EXPECT_EQ(downloads_->free_avatar_permits(), 1u);
  EXPECT_EQ(downloads_->free_download_slots(), 4u);
}

TEST_F(AvatarDownloadTest, TheSlotIsHeldUntilPreparationEndsAndWaitingForItCountsAgainstTheTimeLimit) {
  const std::string png = rgba_png(24, 24, pattern(24, 24));
  FakeCdn cdn([&](const std::string&) { return png_answer(png); });
  std::mutex mutex;
  std::vector<std::move_only_function<void()>> held;  // preparations not yet run
  AvatarDownloadSettings settings{.download_slots = 1, .time_limit = 300ms};
  settings.origin = parse_cdn_origin(cdn.origin());
  // Queues the preparation where the usual runner would start it, so the test decides when it
  // runs. The jobs arrive from runtime threads, hence the lock.
  downloads_.emplace(settings, [&](std::move_only_function<void()> job) {
    std::lock_guard lock(mutex);
    held.push_back(std::move(job));
  });
  auto held_count = [&] {
    std::lock_guard lock(mutex);
    return held.size();
  };

  auto first = async::spawn(runtime_.executor(), fetch_viewer_avatar(*downloads_, url_on(cdn)));
  // The download itself is finished at this point and only its preparation is outstanding.
  ASSERT_TRUE(eventually([&] { return held_count() == 1; }));
  EXPECT_EQ(downloads_->free_download_slots(), 0u);  // handed to the preparation

  auto start = std::chrono::steady_clock::now();
  // A permit is free for this one, but the only slot is held by the queued preparation.
  EXPECT_FALSE(fetch(cdn));  // waits for the slot until the time limit, never makes a request
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(cdn.connections(), 1);

  std::move_only_function<void()> job;
  {
    std::lock_guard lock(mutex);
    // The job is moved out under the lock and run after it is released.
    job = std::move(held.front());
    held.clear();
  }
  // Runs on the test's own thread, so the slot is already free when the next line looks.
  job();
  EXPECT_EQ(downloads_->free_download_slots(), 1u);
  auto result = run(first.join());
  // The second fetch has used up a full time limit since the first one started, and the first
  // still succeeds: its limit covers the slot and the download, not the preparation.
  ASSERT_TRUE(result && result->has_value());
  EXPECT_EQ(**result, encode_base64(pattern(24, 24)));
  EXPECT_EQ(downloads_->free_avatar_permits(), 16u);
}

}  // namespace
}  // namespace tandor::relay
