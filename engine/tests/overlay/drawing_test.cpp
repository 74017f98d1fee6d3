#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/src/overlay/icons/overlay_icons.hpp"
#include "engine/src/overlay/raster/drawing.hpp"
#include "engine/src/overlay/text/overlay_fonts.hpp"
#include "engine/src/overlay/text/overlay_text.hpp"

namespace tandor::engine::overlay {
namespace {

constexpr Rgba kWhite{1, 1, 1, 1};

Pixmap blank(std::uint32_t w, std::uint32_t h) { return std::move(*Pixmap::create(w, h)); }

TEST(OverlayPixmap, RefusesImpossibleSizesAndStartsTransparent) {
  EXPECT_FALSE(Pixmap::create(0, 4));
  EXPECT_FALSE(Pixmap::create(kMaxPixmapSide + 1, 1));
  Pixmap p = blank(3, 2);
  EXPECT_EQ(p.rgba_at(2, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  p.fill({1, 0.5f, 0, 0.5f});
  // Stored premultiplied.
  const auto px = p.rgba_at(0, 0);
  EXPECT_NEAR(px[0], 128, 1);
  EXPECT_NEAR(px[1], 64, 1);
  EXPECT_EQ(px[2], 0);
  EXPECT_NEAR(px[3], 128, 1);
}

TEST(OverlayPaths, RoundedRectLimitsItsRadiusAndRefusesDegenerateBoxes) {
  EXPECT_FALSE(rounded_rect_path(5, 5, 0, 0, 3));
  // Radius 50 on 20 x 10 is radius 5: the pill's left end is a half circle, so the corner pixel is empty
  // while the middle of the left edge is covered.
  Pixmap p = blank(20, 10);
  fill_rounded_rect(p, 0, 0, 20, 10, 50, kWhite);
  EXPECT_EQ(p.rgba_at(0, 0)[3], 0);
  EXPECT_GT(p.rgba_at(0, 5)[3], 100);
  EXPECT_EQ(p.rgba_at(10, 5)[3], 255);
}

TEST(OverlayPaths, FillHonoursTheCanvasOriginAndSkipsTransparentColours) {
  Pixmap p = blank(20, 20);
  auto square = rounded_rect_path(100, 50, 10, 10, 0);
  ASSERT_TRUE(square);
  fill_overlay_path({p, 0, 0}, *square, {1, 0, 0, 0});
  EXPECT_EQ(p.rgba_at(0, 0)[3], 0);
  fill_overlay_path({p, 100, 50}, *square, kWhite);
  EXPECT_EQ(p.rgba_at(0, 0)[3], 255);
  EXPECT_EQ(p.rgba_at(9, 9)[3], 255);
  EXPECT_EQ(p.rgba_at(10, 10)[3], 0);
}

TEST(OverlayPaths, ArcIsSplitIntoQuartersAndTinySweepsAreNothing) {
  EXPECT_FALSE(arc_path(0, 0, 10, 0, 0.00005f));
  Pixmap p = blank(40, 40);
  // A half arc from the top clockwise covers the right side only.
  auto arc = arc_path(20, 20, 15, -1.5707964f, 3.1415927f);
  ASSERT_TRUE(arc);
  stroke_overlay_path({p, 0, 0}, *arc, kWhite, 3);
  EXPECT_GT(p.rgba_at(35, 20)[3], 200);
  EXPECT_EQ(p.rgba_at(5, 20)[3], 0);
}

TEST(OverlayGlowRing, ZeroOpacityDrawsNothing) {
  Pixmap p = blank(40, 40);
  auto ring = circle_path(20, 20, 12);
  ASSERT_TRUE(ring);
  draw_glow_ring({p, 0, 0}, *ring, {20, 20, 12}, 4, 1.5f, kLiveRingStyle, 1, 0);
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) ASSERT_EQ(p.rgba_at(x, y)[3], 0) << x << "," << y;
  }
  draw_glow_ring({p, 0, 0}, *ring, {20, 20, 12}, 4, 1.5f, kLiveRingStyle, 1, 1);
  EXPECT_GT(p.rgba_at(32, 20)[3], 200);  // on the ring
  EXPECT_EQ(p.rgba_at(20, 20)[3], 0);    // its middle stays clear
}

TEST(OverlayFonts, ThreadsLoadingFacesAtOnceEachGetAWorkingFace) {
  if (!overlay_font(OverlayFontKind::Regular)) GTEST_SKIP() << "no overlay font installed";
  // The faces of different kinds load on whichever thread draws first: the window's, the video's,
  // the join's warm-up. Several at once must each end with a face that draws. (Under valgrind's
  // helgrind, loads that are not serialized on the library show as races inside FreeType.)
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<OverlayFont*> loaded(kThreads * 4, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      const char* names[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansCondensed-Bold.ttf"};
      for (int i = 0; i < 4; ++i) loaded[static_cast<std::size_t>(t * 4 + i)] = load_system_font({names[(t + i) % 4]});
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    ASSERT_NE(loaded[i], nullptr) << i;
    std::lock_guard lock(loaded[i]->mutex);
    EXPECT_EQ(FT_Set_Pixel_Sizes(loaded[i]->face, 0, 20), 0) << i;
    EXPECT_EQ(FT_Load_Char(loaded[i]->face, 'a', FT_LOAD_DEFAULT), 0) << i;
    EXPECT_GT(loaded[i]->face->glyph->advance.x, 0) << i;
  }
  // The program keeps its faces for good; these were this test's own.
  for (OverlayFont* font : loaded) {
    FT_Done_Face(font->face);
    delete font;
  }
}

TEST(OverlayText, MeasuresAdvancesWithSpacingBetweenCharactersOnly) {
  if (!overlay_font(OverlayFontKind::Regular)) GTEST_SKIP() << "no overlay font installed";
  const float a = measure_text("a", 20, OverlayFontKind::Regular, 0);
  const float b = measure_text("b", 20, OverlayFontKind::Regular, 0);
  EXPECT_GT(a, 0);
  EXPECT_NEAR(measure_text("ab", 20, OverlayFontKind::Regular, 2), a + b + 2, 0.01);
  EXPECT_EQ(measure_text("", 20, OverlayFontKind::Regular, 2), 0);
  // A larger size scales the width.
  EXPECT_NEAR(measure_text("a", 40, OverlayFontKind::Regular, 0), 2 * a, 0.01);
}

TEST(OverlayText, DrawsWhereMeasuredAndStopsAtTheClip) {
  if (!overlay_font(OverlayFontKind::Bold)) GTEST_SKIP() << "no overlay font installed";
  Pixmap p = blank(120, 40);
  draw_text(p, 4, 30, "HHHH", 24, OverlayFontKind::Bold, kWhite, 0, 40);
  bool left_ink = false;
  for (std::uint32_t y = 0; y < 40; ++y) left_ink |= p.rgba_at(6, y)[3] > 0;
  EXPECT_TRUE(left_ink);
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 40; x < 120; ++x) ASSERT_EQ(p.rgba_at(x, y)[3], 0) << x << "," << y;
  }
  Pixmap q = blank(60, 40);
  draw_text(q, 4, 30, "HH", 24, OverlayFontKind::Bold, {1, 1, 1, 0}, 0, 60);
  EXPECT_EQ(q.to_rgba(), std::vector<std::uint8_t>(60 * 40 * 4, 0));
}

TEST(OverlayText, EllipsisAndCoverageAndInitials) {
  if (!overlay_font(OverlayFontKind::Regular)) GTEST_SKIP() << "no overlay font installed";
  const std::string text = "Check the code you entered";
  EXPECT_EQ(ellipsize_text(text, 13, OverlayFontKind::Regular, 1000), text);
  // "Check the " and the ellipsis fit; the blank before the ellipsis goes.
  const float limit = measure_text("Check the \xE2\x80\xA6", 13, OverlayFontKind::Regular, 0) + 0.1f;
  const std::string cut = ellipsize_text(text, 13, OverlayFontKind::Regular, limit);
  EXPECT_EQ(cut, "Check the\xE2\x80\xA6");
  EXPECT_EQ(ellipsize_text(text, 13, OverlayFontKind::Regular, 1), "\xE2\x80\xA6");
  EXPECT_TRUE(display_face_covers("   "));
  EXPECT_TRUE(display_face_covers("Maya"));
  EXPECT_FALSE(display_face_covers("\xE7\x8C\xAB"));  // a CJK character DejaVu lacks
  EXPECT_EQ(name_initial("  4ever"), U'4');
  EXPECT_EQ(name_initial("\xC3\xA9lodie"), U'\u00C9');
  EXPECT_EQ(name_initial("--"), 0u);
}

TEST(OverlayIcons, CacheKeysOnSizeAndColourButNotAlpha) {
  EXPECT_EQ(icon_svg(OverlayIcon::Close, 20, 255, 128, 0).substr(0, 110),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 256 256\" "
            "fill=\"#ff8000\"><path d=\"M");
  Pixmap p = blank(64, 64);
  const std::uint64_t before = icon_renders_on_this_thread();
  rasterize_icon(p, 0, 0, 19.2f, OverlayIcon::Close, {1, 1, 1, 1});
  rasterize_icon(p, 0, 0, 19.9f, OverlayIcon::Close, {1, 1, 1, 0.3f});
  EXPECT_EQ(icon_renders_on_this_thread(), before + 1);
  // The close cross goes through the icon's middle (10, 10 of 20) and leaves its edge midpoints clear.
  EXPECT_GT(p.rgba_at(10, 10)[3], 200);
  EXPECT_EQ(p.rgba_at(10, 1)[3], 0);
  // 33 other combinations push the first one out.
  for (std::uint32_t i = 0; i < 33; ++i) rasterize_icon(p, 0, 0, 2.0f + static_cast<float>(i), OverlayIcon::Pin, {1, 1, 1, 1});
  const std::uint64_t filled = icon_renders_on_this_thread();
  rasterize_icon(p, 0, 0, 20, OverlayIcon::Close, {1, 1, 1, 1});
  EXPECT_EQ(icon_renders_on_this_thread(), filled + 1);
  // Too big to keep: drawn every time.
  Pixmap big = blank(600, 600);
  rasterize_icon(big, 0, 0, 600, OverlayIcon::Eye, {1, 1, 1, 1});
  rasterize_icon(big, 0, 0, 600, OverlayIcon::Eye, {1, 1, 1, 1});
  EXPECT_EQ(icon_renders_on_this_thread(), filled + 3);
  EXPECT_GT(big.rgba_at(300, 300 - 160)[3], 0);  // the pupil ring at radius 40 units
}

TEST(OverlayIcons, TheMuteBarStandsFreeOfTheSpeaker) {
  // At 256 pixels one pixel is one unit. The box's top edge (y 88) crosses the bar's line near
  // x 89; the plain speaker has ink there, the muted one a gap beside the bar.
  Pixmap plain = blank(256, 256);
  Pixmap muted = blank(256, 256);
  rasterize_icon(plain, 0, 0, 256, OverlayIcon::SpeakerHigh, {1, 1, 1, 1});
  rasterize_icon(muted, 0, 0, 256, OverlayIcon::SpeakerMuted, {1, 1, 1, 1});
  EXPECT_EQ(plain.rgba_at(72, 88)[3], 255);
  EXPECT_EQ(muted.rgba_at(72, 88)[3], 0);  // cut back, 14 units from the bar
  EXPECT_EQ(muted.rgba_at(40, 88)[3], 255);  // the rest of the box stays
  EXPECT_EQ(muted.rgba_at(128, 128)[3], 255);  // on the bar
}

TEST(OverlayIcons, ButtonTileSizesFollowTheRenderScale) {
  auto tile = make_icon_button_tile(2.0f, 1.5f, 10, 20, 4, Rgba{1, 1, 1, 0.5f}, {OverlayIcon::Close, kWhite},
                                    {OverlayIcon::Pin, {1, 1, 1, 0}});
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->pixmap.width(), 60u);
  EXPECT_EQ(tile->pixmap.height(), 60u);
  EXPECT_FLOAT_EQ(tile->width, 80);
  EXPECT_EQ(tile->kind, 4);
  EXPECT_EQ(tile->pixmap.rgba_at(0, 0)[3], 0);    // rounded corner, radius 18
  EXPECT_GT(tile->pixmap.rgba_at(6, 30)[3], 100);  // background
  EXPECT_GT(tile->pixmap.rgba_at(30, 30)[3], 200); // the cross
}

}  // namespace
}  // namespace tandor::engine::overlay
