// A window's own pixels against a private Xvfb: pictures held while the window draws on, reads
// that fetch only the rows drawn since, and pictures that outlive a resize and the reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/window_pixels.hpp"

// Last, and without its Status macro: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#undef Status

namespace tandor::x11 {
namespace {

constexpr std::uint32_t kRed = 0xd02020;
constexpr std::uint32_t kBlue = 0x2040d0;
constexpr std::uint32_t kGreen = 0x20c040;
constexpr std::uint32_t kYellow = 0xe0d020;

void fill(const Connection& connection, WindowId window, int x, int y, int width, int height, std::uint32_t rgb) {
  Display* display = connection.display();
  GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, rgb);
  XFillRectangle(display, window, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(display, gc);
  XSync(display, False);
}

std::uint32_t rgb_at(const WindowPicture& picture, int x, int y) {
  const std::uint8_t* p = picture.pixels() + static_cast<std::ptrdiff_t>(y) * picture.stride() + x * 4;
  return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// Row bands of one colour each, from the top: {first row past the band, colour}.
using Bands = std::vector<std::pair<int, std::uint32_t>>;

// Empty when every row of `picture` has the colour of its band, else the first row that has not.
std::string differs(const WindowPicture& picture, const Bands& bands) {
  int top = 0;
  for (const auto& [bottom, rgb] : bands) {
    for (int y = top; y < bottom; ++y) {
      for (int x : {0, picture.width() / 2, picture.width() - 1}) {
        if (rgb_at(picture, x, y) != rgb) return "row " + std::to_string(y) + " column " + std::to_string(x);
      }
    }
    top = bottom;
  }
  return {};
}

class WindowPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    auto opened = Connection::open(server_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
    window_ = testing::create_window(*connection_, {.width = 320, .height = 240});
    testing::paint_window(*connection_, window_, kRed);
    auto pixels = WindowPixels::open(window_, server_.display());
    ASSERT_TRUE(pixels) << pixels.error().full();
    pixels_ = std::move(*pixels);
  }

  void fill_rows(int top, int bottom, std::uint32_t rgb) { fill(*connection_, window_, 0, top, 320, bottom - top, rgb); }

  std::shared_ptr<const WindowPicture> read() {
    EXPECT_TRUE(pixels_->read());
    return pixels_->picture();
  }

  testing::Xvfb server_;
  std::optional<Connection> connection_;
  WindowId window_ = 0;
  std::unique_ptr<WindowPixels> pixels_;
};

TEST_F(WindowPixelsTest, HeldPicturesKeepTheirPixelsAndEachReadCatchesUpOnAllThatWasDrawn) {
  auto first = read();
  ASSERT_TRUE(first);
  EXPECT_EQ(differs(*first, {{240, kRed}}), "");

  fill_rows(0, 120, kBlue);
  auto second = read();
  fill_rows(200, 220, kGreen);
  auto third = read();
  EXPECT_EQ(differs(*first, {{240, kRed}}), "") << "a held picture changed";
  EXPECT_EQ(differs(*second, {{120, kBlue}, {240, kRed}}), "");
  EXPECT_EQ(differs(*third, {{120, kBlue}, {200, kRed}, {220, kGreen}, {240, kRed}}), "");

  // The next read goes to memory last read two reads ago: what was drawn since it, at the top
  // and at the bottom, must both be there.
  second.reset();
  fill_rows(0, 10, kYellow);
  auto fourth = read();
  EXPECT_EQ(differs(*fourth, {{10, kYellow}, {120, kBlue}, {200, kRed}, {220, kGreen}, {240, kRed}}), "");
  EXPECT_EQ(differs(*third, {{120, kBlue}, {200, kRed}, {220, kGreen}, {240, kRed}}), "");

  // Nothing drawn: the same picture again.
  first.reset();
  third.reset();
  auto fifth = read();
  EXPECT_EQ(differs(*fifth, {{10, kYellow}, {120, kBlue}, {200, kRed}, {220, kGreen}, {240, kRed}}), "");
}

TEST_F(WindowPixelsTest, APictureOutlivesAResizeAndTheReaderItself) {
  auto before = read();
  ASSERT_TRUE(before);
  XResizeWindow(connection_->display(), window_, 200, 100);
  XSync(connection_->display(), False);
  fill(*connection_, window_, 0, 0, 200, 100, kGreen);
  auto after = read();
  ASSERT_EQ(after->width(), 200);
  ASSERT_EQ(after->height(), 100);
  EXPECT_EQ(differs(*after, {{100, kGreen}}), "");

  pixels_.reset();
  ASSERT_EQ(before->width(), 320);
  EXPECT_EQ(differs(*before, {{240, kRed}}), "");
  EXPECT_EQ(differs(*after, {{100, kGreen}}), "");
}

}  // namespace
}  // namespace tandor::x11
