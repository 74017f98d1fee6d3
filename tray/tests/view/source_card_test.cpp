// The share picker's source cards and display row offscreen: their wells through a picker run,
// their hover, pressed and keyboard looks, their texts, and the placeholder's breathing.

#include <QImage>

#include "tray/src/background/result_channel.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/view/source_name.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using namespace std::chrono_literals;

// The accent in the form style fields hold. Pixel checks spell the same colour as qRgb(0xFF, 0x5A,
// 0x1F).
const ui::Color kAccent = ui::Color::rgb(0xFF5A1F);

// Puts one display and two windows on the Share screen, whose elements are found as "display",
// "w11" and "w12". Tests change the model or send input, render, then read either the last frame's
// styles and texts or the pixels of a fresh image.
class SourceCardTest : public ViewFixture {
 protected:
  // Keyboard mode is set through a free function and not through the model, so it is turned off
  // here: a mode left on by an earlier test would change how focused sources look.
  SourceCardTest() {
    (void)set_keyboard_navigation(false);
    model->screen = Screen::Share;
    model->picker.source_targets = {{0, "Entire screen", "Desktop", 1920, 1080},
                                    {11, "Notes", "notepad.exe", 1280, 720},
                                    {12, "Game", "game.exe", 800, 600}};
  }

  // Everything drawn has settled: the screen's entry and the cards' entries.
  void settle() {
    // The first render starts the entries and the second draws them finished, so bounds and styles
    // read afterwards no longer move.
    render();
    clock.advance(2s);
    render();
  }

  // Renders before the move because the element's bounds come from a drawn frame, and after it so
  // that the last frame carries the hover look. The id must be on screen.
  void hover(const std::string& id) {
    render();
    window.pointer_moved(window.bounds_of(id)->center());
    render();
  }

  void tab() {
    ui::KeyEvent e;
    e.key = "tab";
    window.key_pressed(e);
    render();
  }

  // The node of the first text `content` inside the element `within`.
  const ui::FrameNode* text_node(const std::string& content, const std::string& within) {
    // Goes through the frame's nodes in order and climbs the parents of each exact text match
    // until it meets `within` or runs out. The result is null when nothing matches, and it points
    // into the last frame, so use it before the next render.
    const ui::Frame& frame = window.last_frame();
    const std::size_t top = frame.find(within);
    for (std::size_t i = 0; i < frame.nodes.size(); ++i) {
      if (frame.nodes[i].element->kind() != ui::Element::Kind::Text || frame.nodes[i].element->text_content() != content)
        continue;
      for (std::size_t up = i; up != ui::kNoNode; up = frame.nodes[up].parent)
        if (up == top) return &frame.nodes[i];
    }
    return nullptr;
  }

  // How much of the node shows: its opacity times its ancestors'.
  float shown_opacity(const ui::FrameNode* n) {
    // The node's index is recovered by pointer subtraction, so it must come from the current last
    // frame and not be null. A node at 0.5 inside a parent at 0.5 gives 0.25.
    const ui::Frame& frame = window.last_frame();
    float opacity = 1;
    for (std::size_t up = static_cast<std::size_t>(n - frame.nodes.data()); up != ui::kNoNode; up = frame.nodes[up].parent)
      opacity *= frame.nodes[up].element->style_ref().opacity;
    return opacity;
  }

  // The arrow stays in the tree at rest and is hidden by opacity alone, so the lookup finds it
  // even when the answer is 0.
  float arrow_opacity(const std::string& within) { return shown_opacity(text_node("→", within)); }

  // Draws a new image at the clock's present time on each call, so a fade can be sampled after a
  // clock advance without calling render() first. Fractions are cut off.
  QRgb pixel(float x, float y) { return window.render().pixel(static_cast<int>(x), static_cast<int>(y)); }
};

ui::Picture solid_picture(int width, int height, QRgb colour) {
  auto image = std::make_shared<QImage>(width, height, QImage::Format_RGB32);
  image->fill(colour);
  return image;
}

// Takes the wells through waiting, giving up and receiving a picture. A pending refresh or a
// worker not yet asked to stop reads as capturing; otherwise a source without a thumbnail reads as
// unavailable.
TEST_F(SourceCardTest, WellsFollowThePickerRunFromCapturingToPreviewsThatFadeIn) {
  model->picker.picker_refresh_pending = true;
  EXPECT_EQ(texts("w11"), (std::vector<std::string>{"capturing…", "→", "Notes", "Notepad · 1280×720"}));
  EXPECT_TRUE(has_text("…", "display"));

  // A worker that was asked to stop delivers nothing more: the wells give up waiting.
  model->picker.picker_refresh_pending = false;
  // The sender is held until the end of the test, so the channel stays open while the hand-made
  // worker is in the model.
  auto [sender, receiver] = make_result_channel<PickerEvent>();
  model->picker.picker_worker.emplace(
      WorkerHandle<PickerEvent>{std::make_shared<std::atomic<bool>>(false), std::nullopt, std::nullopt, std::move(receiver), std::nullopt});
  EXPECT_TRUE(has_text("capturing…", "w12"));
  model->picker.picker_worker->stop_requested_at = clock.monotonic_now();
  EXPECT_TRUE(has_text("preview unavailable · click to share", "w12"));
  EXPECT_TRUE(has_text("NO PREVIEW", "display"));
  model->picker.picker_worker.reset();
  model->language = Language::BrazilianPortuguese;
  EXPECT_TRUE(has_text("prévia indisponível · clique para compartilhar", "w12"));
  EXPECT_TRUE(has_text("SEM PRÉVIA", "display"));
  EXPECT_TRUE(has_text("Notepad · 1280×720", "w11"));
  model->language = Language::English;

  // A preview arriving after the card fades in by itself; the card does not come in again.
  settle();
  const auto card = *window.bounds_of("w12");
  // Close to the middle of the well, which lies about 60.9 px below the card's top.
  const float well_middle = card.y + 60;
  EXPECT_EQ(pixel(card.center().x, well_middle), qRgb(0x07, 0x07, 0x08));
  model->picker.source_thumbnails[12] = solid_picture(320, 180, qRgb(0x20, 0x80, 0xF0));
  render();
  clock.advance(100ms);
  const QRgb halfway = pixel(card.center().x, well_middle);
  EXPECT_NE(halfway, qRgb(0x20, 0x80, 0xF0));
  EXPECT_NE(halfway, qRgb(0x07, 0x07, 0x08));
  // Only the picture fades: the card keeps full opacity while the preview is still halfway.
  EXPECT_FLOAT_EQ(node("w12")->element->style_ref().opacity, 1.0f);
  // 100 + 120 = 220 ms after the preview was first drawn, by which time its colour must be exact.
  clock.advance(120ms);
  EXPECT_EQ(pixel(card.center().x, well_middle), qRgb(0x20, 0x80, 0xF0));
  EXPECT_FALSE(has_text("preview unavailable · click to share", "w12"));
}

TEST_F(SourceCardTest, AWidePreviewIsShownWholeInsideTheWell) {
  model->picker.source_thumbnails[11] = solid_picture(320, 80, qRgb(0x20, 0x80, 0xF0));
  settle();
  const auto card = *window.bounds_of("w11");
  // The well's height is 213 × 9/16 = 119.8125 px, starting 1 px below the card's top, so its
  // middle is about 60.9 px down.
  const float well_middle = card.y + 1 + 119.8125f / 2;
  // 4:1 fitted into 213 px: about 53 px high, so the well's top and bottom stay dark.
  EXPECT_EQ(pixel(card.center().x, well_middle), qRgb(0x20, 0x80, 0xF0));
  // The picture covers roughly 34 to 88 px below the card's top, so 20 px down is still bare well,
  // while 3 px from the left edge is already picture.
  EXPECT_EQ(pixel(card.center().x, card.y + 20), qRgb(0x07, 0x07, 0x08));
  EXPECT_EQ(pixel(card.x + 3, well_middle), qRgb(0x20, 0x80, 0xF0));
}

TEST_F(SourceCardTest, HoveringASourceLightsItsTileAccentBarArrowAndTitleTogether) {
  settle();
  // The whole-display row.
  EXPECT_FLOAT_EQ(arrow_opacity("display"), 0);
  hover("display");
  EXPECT_EQ(node("display")->element->style_ref().background, ui::Fill(ui::Color::rgb(0x232327)));
  EXPECT_EQ(node("display")->element->style_ref().border_color, kAccent);
  EXPECT_FLOAT_EQ(arrow_opacity("display"), 1);
  EXPECT_EQ(text_node("Entire screen", "display")->text.color, kAccent);

  // A window card.
  const auto card = *window.bounds_of("w11");
  EXPECT_FLOAT_EQ(card.width, 213);
  // The 119.8125 px well plus 52 px for the rest of the card.
  EXPECT_FLOAT_EQ(card.height, 171.8125f);
  // The same point is read again under hover, where the accent bar covers the well's top edge.
  EXPECT_EQ(pixel(card.center().x, card.y + 2), qRgb(0x07, 0x07, 0x08));
  EXPECT_FLOAT_EQ(arrow_opacity("w11"), 0);

  hover("w11");
  // Refers into the last frame, so it is read before pixel() renders again.
  const ui::Style& lit = node("w11")->element->style_ref();
  EXPECT_EQ(lit.background, ui::Fill(ui::Color::rgb(0x232327)));
  EXPECT_EQ(lit.border_color, kAccent);
  EXPECT_EQ(pixel(card.center().x, card.y + 2), qRgb(0xFF, 0x5A, 0x1F));
  EXPECT_FLOAT_EQ(arrow_opacity("w11"), 1);
  EXPECT_EQ(text_node("Notes", "w11")->text.color, kAccent);
  // The neighbour and the display row are back to rest.
  EXPECT_EQ(node("w12")->element->style_ref().border_color, ui::Color::rgb(0x2A2A2E));
  EXPECT_FLOAT_EQ(arrow_opacity("w12"), 0);
  EXPECT_EQ(text_node("Game", "w12")->text.color, ui::Color::rgb(0xE6E0D1));
  EXPECT_FLOAT_EQ(arrow_opacity("display"), 0);

  // Pressed and not released, with the pointer still on the card: the pressed colours must win
  // over the hover ones.
  window.mouse_pressed(card.center(), ui::MouseButton::Left);
  render();
  EXPECT_EQ(node("w11")->element->style_ref().background, ui::Fill(ui::Color::rgb(0x0D0D10)));
  EXPECT_EQ(node("w11")->element->style_ref().border_color, ui::Color::rgb(0x8A3110));
}

TEST_F(SourceCardTest, TabReachesTheSourcesAndShowsTheirFocusBorderOnlyInKeyboardMode) {
  settle();
  const ui::Color border = ui::Color::rgb(0x2A2A2E);
  tab();  // Refresh
  tab();
  EXPECT_EQ(node("display")->element->style_ref().border_color, kAccent);
  tab();
  EXPECT_EQ(node("display")->element->style_ref().border_color, border);
  EXPECT_EQ(node("w11")->element->style_ref().border_color, kAccent);
  // Keyboard focus shares the accent border with hover but not its 0x232327 fill.
  EXPECT_EQ(node("w11")->element->style_ref().background, ui::Fill(ui::Color::rgb(0x1A1A1D)));

  // A press elsewhere leaves keyboard mode: the focused card looks like any other.
  window.mouse_pressed({5, 300}, ui::MouseButton::Left);
  window.mouse_released({5, 300}, ui::MouseButton::Left);
  render();
  EXPECT_EQ(node("w11")->element->style_ref().border_color, border);
}

TEST_F(SourceCardTest, CardTextsNameTheProgramAndLongOnesAreCutInsideTheCard) {
  model->picker.source_targets = {{0, "Entire screen", "Desktop", 1920, 1080},
                                  {21, "", "édit.exe", 0, 0},
                                  {22, "A very long window title that could never fit in one card", "x.EXE", -1, 5},
                                  {23, "Third", "a.exe", 640, 480}};
  // With an empty title the program's display name stands in for it, and a size of 0×0 is printed
  // as it is.
  EXPECT_EQ(texts("w21"), (std::vector<std::string>{"preview unavailable · click to share", "→", "Édit", "Édit · 0×0"}));
  EXPECT_TRUE(has_text("X.EXE · -1×5", "w22"));
  render();
  const auto card = *window.bounds_of("w22");
  const ui::FrameNode* title = text_node("A very long window title that could never fit in one card", "w22");
  EXPECT_EQ(title->text.mode, ui::TextMode::Ellipsis);
  EXPECT_LE(title->rect.right(), card.right());
  // Under 20 px high means the title was cut on one line and did not wrap.
  EXPECT_LT(title->rect.height, 20);
  // Two cards to a row in the 480 px window.
  EXPECT_FLOAT_EQ(window.bounds_of("w21")->y, card.y);
  EXPECT_GT(window.bounds_of("w23")->y, card.bottom());
}

TEST_F(SourceCardTest, LaterCardsComeInLaterUpToTheSeventh) {
  model->picker.source_targets = {{0, "Entire screen", "Desktop", 1920, 1080}};
  // Nine windows, w100 to w108, so w106 is the seventh card and two more follow it.
  for (std::int64_t hwnd = 100; hwnd < 109; ++hwnd) model->picker.source_targets.push_back({hwnd, "W", "w", 1, 1});
  render();
  clock.advance(150ms);
  render();
  const auto opacity = [this](const char* id) { return node(id)->element->style_ref().opacity; };
  // Compares neighbours from w100 and w101 up to w105 and w106. Each must be strictly more visible
  // than the next, so 150 ms has to fall while all but perhaps the first are still coming in.
  for (int i = 0; i < 6; ++i) {
    const std::string earlier = "w10" + std::to_string(i), later = "w10" + std::to_string(i + 1);
    EXPECT_GT(opacity(earlier.c_str()), opacity(later.c_str())) << earlier;
  }
  // The seventh card and all after it take 580 ms.
  EXPECT_LT(opacity("w106"), 1.0f);
  EXPECT_FLOAT_EQ(opacity("w107"), opacity("w106"));
  EXPECT_FLOAT_EQ(opacity("w108"), opacity("w106"));
  // 150 + 430 = 580 ms, the end of the longest entry.
  clock.advance(430ms);
  render();
  EXPECT_FLOAT_EQ(opacity("w108"), 1.0f);
}

TEST_F(SourceCardTest, ThePlaceholderBreathesWhileActiveAndRestsAtFourFifthsWhileNot) {
  model->picker.source_targets.clear();
  model->picker.picker_loading = true;
  render();
  const auto opacity = [this] { return node("display-placeholder")->element->style_ref().opacity; };
  // The breath starts midway between its limits: (0.55 + 1.0) / 2 = 0.775. It peaks 400 ms later
  // and is lowest at 1200 ms, which makes a full cycle 1600 ms.
  EXPECT_NEAR(opacity(), 0.775f, 0.01f);
  clock.advance(400ms);
  render();
  EXPECT_NEAR(opacity(), 1.0f, 0.01f);
  clock.advance(800ms);
  render();
  EXPECT_NEAR(opacity(), 0.55f, 0.01f);

  window.set_active(false);
  // Three samples 300 ms apart, since a single one could meet a moving value at 0.8 by chance.
  for (int i = 0; i < 3; ++i) {
    clock.advance(300ms);
    render();
    EXPECT_FLOAT_EQ(opacity(), 0.8f);
  }
}

// Only one lower-case ".exe" at the end is dropped, so "my.exe.exe" keeps its first and "GAME.EXE"
// stays whole. Raising the first character works on Unicode and may lengthen the name, as "ß"
// becomes "SS"; a name left empty stays empty.
TEST(DisplayProcessName, DropsALowerCaseExeAndRaisesTheFirstCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"notepad.exe", "Notepad"}, {"GAME.EXE", "GAME.EXE"}, {".exe", ""},      {"a.exe", "A"},
      {"x.EXE", "X.EXE"},         {"édit.exe", "Édit"},     {"ßig.exe", "SSig"}, {"", ""},
      {"exe", "Exe"},             {"game", "Game"},         {"my.exe.exe", "My.exe"}};
  for (const auto& [process, shown] : cases) EXPECT_EQ(display_process_name(process), shown) << process;
}

}  // namespace
}  // namespace tandor::tray::testing
