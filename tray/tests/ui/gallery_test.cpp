// A gallery of the kit's buttons, texts and components rendered offscreen and checked at chosen
// pixels and bounds. Text is checked by where it falls, never by glyph widths.

#include <QImage>

#include "tray/src/ui/brand_logo.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/ui/titlebar_buttons.hpp"
#include "tray/tests/ui/kit_test.hpp"

namespace tandor::tray::test {
namespace {

// Each test installs a view, draws it through the offscreen window with frame(), then reads
// element bounds by id or single pixels of the returned image. Input and state changes such as
// pointer moves, focus and navigation mode reach the checks through a further frame, so the order
// of change, draw and read matters. The sampled points are offsets from measured bounds, chosen to
// land on a border, a fill or the ground. Two plain tests call a function directly and need no
// window.
constexpr std::uint32_t kGround = 0x0D0D10;

// Start alignment keeps children at their own width instead of stretching them across the window,
// so measured widths belong to the components. The padding puts the first child at (10, 10).
ui::Element ground() { return ui::div().size_full().bg(palette::color(kGround)).flex_col().items(ui::Align::Start).p(10).gap(10); }

using GalleryTest = KitTest;

TEST_F(GalleryTest, ButtonsHaveTheirSizesFillsAndBorders) {
  window.resize({420, 400}, 1);
  // One button a row, each at x = 10, so vertical borders fall on whole pixels.
  view = [](ui::Window& w) {
    return ground()
        .child(indexed_button(w, "idx", "Join"))
        .child(text_button(w, "txt", "Refresh"))
        .child(action_button(w, "act", stable_width_label("Check now", {"Checking…", "Check now"})))
        .child(indexed_button_bold(w, "bold", "Accept"))
        .child(outline_button(w, "outline", "Copy"))
        .child(ui::div().w(300).child(signin_button(w, "Sign in with Discord")))
        .child(ui::div().w(300).child(wide_button(w, "wide", "Stop streaming")));
  };
  QImage img = frame();
  EXPECT_EQ(bounds("idx").height, 30);
  // Content plus 4 px padding and 1 px border above and below, whatever the font's line height.
  const ui::Rect txt = bounds("txt");
  EXPECT_GT(txt.height, 10);
  EXPECT_LT(txt.height, 30);
  // Both heights come from text laid out without a given width, so they are compared only when the
  // framework reports a width above 0 for such text.
  if (framework_measures_unbounded_text()) {
    EXPECT_EQ(bounds("act").height, txt.height);
  }
  EXPECT_EQ(rgb_at(img, txt.x + txt.width / 2, txt.y), palette::kBorder);
  EXPECT_EQ(colour_near_corner(img, "bold", 2), palette::kAccent);
  const ui::Rect outline = bounds("outline");
  EXPECT_EQ(outline.height, 30);
  EXPECT_EQ(rgb_at(img, outline.x, outline.y + outline.height / 2), palette::kAccentDark);
  const ui::Rect signin = bounds("signin");
  // The width comes from the 300 px holder, which the button has to fill; only the height is its
  // own.
  EXPECT_EQ(signin.width, 300);
  EXPECT_EQ(signin.height, 44);
  EXPECT_EQ(colour_near_corner(img, "signin"), palette::kAccent);
  EXPECT_EQ(colour_near_corner(img, "wide"), palette::kSurface);
  const ui::Rect wide = bounds("wide");
  EXPECT_EQ(rgb_at(img, wide.x, wide.y + wide.height / 2), palette::kBorder);
  // Every button's wash layer is there, transparent while never hovered.
  EXPECT_TRUE(window.bounds_of("idx-wash"));
  // The idle button has no fill of its own either: 4 px in, past the border, the ground colour
  // shows through.
  EXPECT_EQ(colour_near_corner(img, "idx", 4), kGround);
}

TEST_F(GalleryTest, KeyboardFocusLookShowsOnlyInNavigationModeAndHoverWins) {
  ui::FocusHandle focus;
  window.resize({200, 80}, 1);
  view = [&](ui::Window& w) { return ground().child(text_button(w, "btn", "Retry").track_focus(focus).tab_stop(0)); };
  frame();
  window.focus(focus);
  // Each call draws a new frame before sampling the left border at mid height, so it shows
  // whatever state was set just before.
  auto border = [&] {
    QImage img = frame();
    const ui::Rect r = bounds("btn");
    return rgb_at(img, r.x, r.y + r.height / 2);
  };
  EXPECT_EQ(border(), palette::kBorder);
  set_keyboard_navigation(true);
  EXPECT_EQ(border(), palette::kAccent);
  // Focus and navigation mode are left as they were, so the change from accent to dark accent
  // comes from the pointer alone.
  window.pointer_moved(center("btn"));
  EXPECT_EQ(border(), palette::kAccentDark);
}

TEST_F(GalleryTest, APressedAccentButtonShowsTheDarkAccentEvenWhileFocused) {
  ui::FocusHandle focus;
  window.resize({200, 80}, 1);
  set_keyboard_navigation(true);
  view = [&](ui::Window& w) { return ground().child(indexed_button_bold(w, "accept", "Accept").track_focus(focus)); };
  frame();
  window.focus(focus);
  // With focus and navigation mode both on, the fill is the light accent; this fixes the starting
  // point that the press below has to override.
  EXPECT_EQ(colour_near_corner(frame(), "accept", 2), palette::kAccentLight);
  press("accept");
  EXPECT_EQ(colour_near_corner(frame(), "accept", 2), palette::kAccentDark);
}

TEST_F(GalleryTest, ChipsShareTheRowAndOnlyUnselectedOnesInvite) {
  window.resize({300, 60}, 1);
  view = [](ui::Window&) {
    // Three chips share 240 px, so each gets 80 px and the third starts 2 × 80 = 160 px after the
    // first.
    return ground().child(ui::div().flex_row().w(240).h(30)
                              .child(choice_chip("chip-0", "720p", true))
                              .child(choice_chip("chip-1", "1080p", false))
                              .child(choice_chip("chip-2", "1440p", false)));
  };
  frame();
  EXPECT_EQ(bounds("chip-0").width, 80);
  EXPECT_EQ(bounds("chip-2").x, bounds("chip-0").x + 160);
  window.pointer_moved(center("chip-0"));
  // The cursor is read only after a frame has been drawn with the pointer in its new place.
  frame();
  EXPECT_EQ(host.cursor, ui::Cursor::Arrow);
  window.pointer_moved(center("chip-1"));
  frame();
  EXPECT_EQ(host.cursor, ui::Cursor::PointingHand);
}

TEST_F(GalleryTest, StableWidthLabelsKeepTheWidestTextsWidth) {
  SKIP_WITHOUT_UNBOUNDED_TEXT();
  window.resize({400, 120}, 1);
  view = [](ui::Window&) {
    // The first two labels differ in visible text but name the same alternatives, so their widths
    // must match. The third shows a text longer than its only alternative and has to grow past it
    // rather than be cut to it.
    return ground()
        .child(stable_width_label("Send request", {"Send request", "Saving…"}).id("a"))
        .child(stable_width_label("Saving…", {"Send request", "Saving…"}).id("b"))
        .child(stable_width_label("A much longer visible text", {"Send request"}).id("c"));
  };
  frame();
  EXPECT_EQ(bounds("a").width, bounds("b").width);
  EXPECT_GT(bounds("c").width, bounds("a").width);
  // The alternatives take no height: one line.
  EXPECT_EQ(bounds("a").height, bounds("c").height);
}

TEST_F(GalleryTest, SettingRowsKeepTheirDescriptionOnOneLine) {
  SKIP_WITHOUT_UNBOUNDED_TEXT();
  window.resize({300, 200}, 1);
  view = [](ui::Window&) {
    // 280 px is what the 300 px window leaves inside the ground's 10 px padding on each side.
    return ground()
        .child(ui::div().id("short").w(280).child(setting_row("Language", "English", std::nullopt)))
        .child(ui::div().id("long").w(280).child(setting_row(
                   "Language", "A description far too long for the row it sits in, which must stay on one line",
                   std::optional<ui::Element>(ui::div().id("control").w(60).h(20)))));
  };
  frame();
  // A wrapped description would add a whole line (about 14 px) or more.
  EXPECT_NEAR(bounds("short").height, bounds("long").height, 4);
  const ui::Rect control = bounds("control");
  // However long the description, it must not push the control out: its right edge stays 16 px
  // inside the row's.
  EXPECT_EQ(control.right(), bounds("long").right() - 16);
}

TEST_F(GalleryTest, Components) {
  window.resize({400, 300}, 1);
  std::vector<ui::Element> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(ui::div().h(20));
  view = [&](ui::Window&) {
    // The rows are moved into divided_list, so they are built inside the view and every tree gets
    // a fresh set.
    std::vector<ui::Element> list_rows;
    for (int i = 0; i < 3; ++i) list_rows.push_back(ui::div().h(20));
    return ground()
        .child(ui::div().id("dot").child(status_dot(palette::kLive)))
        .child(ui::div().id("ring").child(ringed_circle(8)))
        .child(ui::div().id("badge").child(round_badge()))
        .child(ui::div().id("list").w(200).child(divided_list(std::move(list_rows))))
        .child(ui::div().id("panel").w(100).child(panel_box().child(ui::div().h(10))));
  };
  QImage img = frame();
  const ui::Rect dot = bounds("dot");
  EXPECT_EQ(dot.height, 6);
  EXPECT_EQ(rgb_at(img, dot.x + 3, dot.y + 3), palette::kLive);
  EXPECT_EQ(bounds("ring").height, 12);
  const ui::Rect badge = bounds("badge");
  // The top of a round edge is antialiased, so this colour is compared with a tolerance per
  // channel instead of exactly.
  EXPECT_TRUE(near_colour(rgb_at(img, badge.x + 14, badge.y), palette::kAccent));
  EXPECT_EQ(rgb_at(img, badge.x + 5, badge.y + 14), palette::kDarkest);
  // Three rows of 20 px, two dividers of 1 px, a 1 px frame: dividers inset 16 px from each side.
  const ui::Rect list = bounds("list");
  EXPECT_EQ(list.height, 3 * 20 + 2 + 2);
  // 1 px of frame and 20 px of first row put the first divider at offset 21; another divider and
  // row put the second at 1 + 20 + 1 + 20 = 42. Offset 31 falls inside the second row, and x + 8
  // lies within the 16 px inset, so both show the surface.
  EXPECT_EQ(rgb_at(img, list.x + 100, list.y + 21), 0x222226u);
  EXPECT_EQ(rgb_at(img, list.x + 8, list.y + 21), palette::kSurface);
  EXPECT_EQ(rgb_at(img, list.x + 100, list.y + 42), 0x222226u);
  EXPECT_EQ(rgb_at(img, list.x + 100, list.y + 31), palette::kSurface);
  EXPECT_EQ(bounds("panel").height, 10 + 24 + 2);
}

TEST_F(GalleryTest, EmptyDividedListIsJustTheFrame) {
  view = [](ui::Window&) { return ground().child(ui::div().id("list").w(100).child(divided_list({}))); };
  frame();
  // With no rows there are no dividers, which leaves 1 px of frame above and below.
  EXPECT_EQ(bounds("list").height, 2);
}

TEST(AvatarInitial, UpperCasesTheFirstCharacter) {
  struct Case {
    const char* name;
    const char* initial;
  };
  // Empty text and a byte that is not valid UTF-8 both fall back to a question mark. The first
  // character may take several bytes, as in é or 日, and upper-casing may lengthen it, as ß becomes
  // SS; characters without case stay as they are.
  for (const Case& c : {Case{"", "?"}, Case{"émile", "É"}, Case{"ßen", "SS"}, Case{"9lives", "9"}, Case{"ana", "A"},
                        Case{"日本", "日"}, Case{"\xff", "?"}}) {
    EXPECT_EQ(avatar_initial(c.name), c.initial) << c.name;
  }
}

TEST_F(GalleryTest, AvatarsShowTheirPictureOrTheirInitial) {
  auto picture = std::make_shared<QImage>(8, 8, QImage::Format_RGB32);
  picture->fill(QColor(0x12, 0x34, 0x56));
  window.resize({200, 100}, 1);
  view = [&](ui::Window&) {
    return ground()
        .child(ui::div().id("with").child(avatar_circle(picture, "ana", 34)))
        .child(ui::div().id("without").child(avatar_circle(nullptr, "ana", 34)));
  };
  clock.advance(std::chrono::seconds(1));
  // This frame shows the picture for the first time, so the sampled one comes a full second later.
  frame();
  clock.advance(std::chrono::seconds(1));  // past the picture's fade-in
  QImage img = frame();
  const ui::Rect with = bounds("with");
  EXPECT_EQ(rgb_at(img, with.x + 17, with.y + 17), 0x123456u);
  // The circle has radius 17 around (17, 17); this point is 16 px away on both axes, about 22.6 px
  // in all.
  EXPECT_EQ(rgb_at(img, with.x + 1, with.y + 1), kGround);  // outside the circle
  const ui::Rect without = bounds("without");
  // 11 px left of the centre is still inside the circle but beside the initial, so the sample is
  // the plain fill.
  EXPECT_EQ(rgb_at(img, without.x + 6, without.y + 17), palette::kWash);
}

TEST_F(GalleryTest, TitleBarButtonsShowFocusAsAccentOnTheirWash) {
  ui::FocusHandle focus;
  window.resize({200, 60}, 1);
  view = [&](ui::Window& w) { return ground().child(titlebar_icon_button(w, "close", "×", 0x9A2E2E).track_focus(focus)); };
  frame();
  EXPECT_EQ(bounds("close").width, 38);
  EXPECT_EQ(bounds("close").height, 36);
  window.focus(focus);
  EXPECT_EQ(colour_near_corner(frame(), "close"), kGround);  // a mouse user sees no focus
  set_keyboard_navigation(true);
  EXPECT_EQ(colour_near_corner(frame(), "close"), 0x9A2E2Eu);
}

TEST(BrandLogoPicture, IsARingOnATransparentGround) {
  const ui::Picture& picture = brand_logo_picture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 256);
  EXPECT_EQ(picture->height(), 256);
  EXPECT_TRUE(picture->hasAlphaChannel());
  EXPECT_EQ(picture->pixelColor(128, 128).alpha(), 0);  // the centre
  EXPECT_EQ(picture->pixelColor(0, 0).alpha(), 0);      // a corner, beyond the glow
  // Samples run to the right from the centre at 128: 95 px out lies on the opaque ring, 103 px on
  // a lighter band, and 120 px in the half-transparent glow.
  const QColor ring = picture->pixelColor(128 + 95, 128);
  EXPECT_EQ(ring.alpha(), 255);
  // QColor::rgb() sets the alpha byte to 0xff, so it is masked off before comparing.
  EXPECT_EQ(ring.rgb() & 0xffffff, 0xFF9145u);
  const QColor band = picture->pixelColor(128 + 103, 128);
  EXPECT_EQ(band.rgb() & 0xffffff, 0xFFE0B7u);
  const QColor glow = picture->pixelColor(128 + 120, 128);
  EXPECT_GT(glow.alpha(), 0);
  EXPECT_LT(glow.alpha(), 255);
}

TEST_F(GalleryTest, BrandLogoLayersGrowWithItsSize) {
  window.resize({300, 120}, 1);
  auto layers = [&](float size, const ui::Picture& picture) {
    // Size and picture are captured by value because the view stays installed after this lambda
    // returns, and a later frame() draws it again.
    view = [size, picture](ui::Window&) { return ground().child(ui::div().id("holder").child(brand_logo_with(picture, size, false, 0, false))); };
    frame();
    const ui::FrameNode& holder = window.last_frame().nodes[window.last_frame().find("holder")];
    // The holder's only child is the logo's root, so this counts the layers directly beneath it.
    return window.last_frame().nodes[holder.children.at(0)].children.size();
  };
  const ui::Picture& picture = brand_logo_picture();
  EXPECT_EQ(layers(18, picture), 1u);
  EXPECT_EQ(layers(40, picture), 2u);
  EXPECT_EQ(layers(76, picture), 3u);
  EXPECT_TRUE(window.bounds_of("logo"));
  // Without the picture a disc in the accent takes its place.
  layers(40, ui::Picture{});
  EXPECT_FALSE(window.bounds_of("logo"));
  QImage img = frame();
  const ui::Rect holder = bounds("holder");
  // Halfway across the 40 px disc and 2 px below its top, which is 18 px from the centre and
  // inside the radius of 20.
  EXPECT_EQ(rgb_at(img, holder.x + 20, holder.y + 2), palette::kAccent);
}

TEST_F(GalleryTest, DisabledLookMutesTextAndBorderAndDropsThePointer) {
  view = [](ui::Window& w) { return ground().child(disabled_look(text_button(w, "off", "Update now"))); };
  QImage img = frame();
  const ui::Rect r = bounds("off");
  EXPECT_EQ(rgb_at(img, r.x, r.y + r.height / 2), 0x1F1F23u);
  // Hovering would be the moment for a pointing hand; the arrow must remain even with the pointer
  // over the button.
  window.pointer_moved(center("off"));
  frame();
  EXPECT_EQ(host.cursor, ui::Cursor::Arrow);
}

}  // namespace
}  // namespace tandor::tray::test
