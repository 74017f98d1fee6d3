// Every control with a hover wash, drawn hovered: the wash lights the control and its label and
// icon stay visible over it, also on Home after Stop with the pointer where Stop was.

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/src/ui/hover_wash/hover_wash.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using namespace std::chrono_literals;

// Fractions are cut off, so x = 6.9 reads column 6, and the mask drops alpha so that results
// compare directly with 0xRRGGBB values.
std::uint32_t rgb_at(const QImage& image, float x, float y) {
  return image.pixel(static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFF;
}

// The tolerance holds for each channel separately, not for their sum: with 48, 0x232327 and
// 0x535357 are still near (each channel differs by 0x30), while a difference of 49 in blue alone
// is not.
bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

class WashLayeringTest : public ViewFixture {
 protected:
  WashLayeringTest() { model->root_focus = ui::FocusHandle(); }

  // The control drawn with the pointer over it, once its wash has faded in.
  QImage hovered(const std::string& id) {
    // The clock moves only when told to, so this frame has to come first: it gives the entrance a
    // start for the following second to run out.
    render();
    clock.advance(1s);  // past the screen's entrance
    render();
    const auto box = window.bounds_of(id);
    // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded by
    // hand and a null image tells the caller to stop.
    if (!box) {
      ADD_FAILURE() << id << " is not drawn";
      return {};
    }
    window.pointer_moved(box->center());
    // The fade needs a frame that sees the pointer before time moves on. The image returned
    // belongs to the last frame, so node() and nodes_under() called afterwards describe the same
    // drawing.
    render();
    clock.advance(1s);
    return window.render();
  }

  // The wash is fully lit: a point of its padding shows the wash colour itself.
  void expect_wash_lit(const QImage& image, const std::string& id) {
    const ui::FrameNode* wash = node(id + "-wash");
    ASSERT_TRUE(wash) << id;
    // Null unless the background is a plain colour, the only kind that can be compared with a
    // pixel.
    const auto* fill = std::get_if<ui::Color>(&wash->element->style_ref().background);
    ASSERT_TRUE(fill) << id;
    // Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128. The tolerance of 2 below absorbs
    // what blending rounds differently.
    const auto byte = [](float v) { return static_cast<std::uint32_t>(v * 255 + 0.5f); };
    const std::uint32_t colour = byte(fill->r) << 16 | byte(fill->g) << 8 | byte(fill->b);
    EXPECT_TRUE(near_colour(rgb_at(image, wash->rect.x + 3, wash->rect.y + wash->rect.height / 2), colour, 2))
        << id << ": the wash is not lit";
  }

  // Each text of the control with room on screen has ink that stands out from the wash under it.
  void expect_labels_visible(const QImage& image, const std::string& id) {
    const ui::FrameNode* wash = node(id + "-wash");
    ASSERT_TRUE(wash) << id;
    // The reference colour is read from the image, not from the style, so ink is measured against
    // what was really drawn at that spot.
    const std::uint32_t under = rgb_at(image, wash->rect.x + 3, wash->rect.y + wash->rect.height / 2);
    int labels = 0;
    for (const ui::FrameNode* n : nodes_under(id)) {
      if (n->element->kind() != ui::Element::Kind::Text) continue;
      // A text that is clipped away entirely or to a sliver has no pixels to judge, so it is
      // neither counted nor checked.
      const ui::Rect r = n->rect.intersected(n->clip);
      if (r.width < 2 || r.height < 2) continue;  // the hidden alternatives of a stable-width label
      ++labels;
      int ink = 0;
      // Bounds are truncated and the end is left out: a text from 10.5 to 20.5 covers rows 10 to
      // 19. A pixel counts as ink when some channel is more than 48 away from the reference.
      for (int y = static_cast<int>(r.y); y < static_cast<int>(r.bottom()); ++y)
        for (int x = static_cast<int>(r.x); x < static_cast<int>(r.right()); ++x)
          ink += !near_colour(image.pixel(x, y) & 0xFFFFFF, under, 48);
      EXPECT_GE(ink, 6) << id << ": \"" << n->element->text_content() << "\" is hidden under the wash";
    }
    // Without this, a control whose texts were all skipped would pass with nothing checked.
    EXPECT_GE(labels, 1) << id << " has no label";
  }

  void expect_shown_over_wash(const std::string& id) {
    SCOPED_TRACE(id);
    const QImage image = hovered(id);
    // hovered() has already recorded the failure. An ASSERT inside one of the helpers below leaves
    // only that helper, so the label check still runs when the wash check stops early.
    if (image.isNull()) return;
    expect_wash_lit(image, id);
    expect_labels_visible(image, id);
    window.pointer_left();
  }

  void sign_in_with_friends() {
    model->session = Session{"t", "1000", "Me", std::nullopt};
    model->friends_state.friends_loaded = true;
    // Ana comes first with Bruno after her, so the menu opened for Ana has a row below to move
    // down to.
    model->friends_state.friends = {{"2000", "Ana", std::nullopt}, {"2001", "Bruno", std::nullopt}};
    model->friends_state.people_seen = {{"3000", "Cris", std::nullopt}};
  }
};

TEST_F(WashLayeringTest, EveryWashedControlKeepsItsLabelOverTheLitWash) {
  struct Case {
    const char* id;
    std::function<void(Tandor&)> set_up;
  };
  // Tall enough that Settings shows its whole column.
  window.resize({480, 1900}, 1);
  // The screen is captured by value because the returned function runs long after this call has
  // ended.
  const auto on = [](Screen screen) { return [screen](Tandor& m) { m.screen = screen; }; };
  const auto home_signed_in = [this](Tandor& m) {
    sign_in_with_friends();
    m.screen = Screen::Home;
  };
  const auto home_with_menu = [this](Tandor& m) {
    sign_in_with_friends();
    m.screen = Screen::Home;
    m.friend_menu = FriendMenu{.friend_id = "2000", .friend_name = "Ana", .x = 40, .y = 200};
    // The handle belongs to the menu just assigned, so focus can be given only after the
    // assignment.
    window.focus(m.friend_menu->mute);
  };
  // Adds a session on each call and the loop never clears them, so "leave-all" is drawn with one
  // session and "join-another" with two.
  const auto watching = [](Tandor& m) {
    m.watch_sessions.push_back(WatchSession{running_child(), "QRS-789", "", 0, false, false, 1});
    m.screen = Screen::Watching;
  };
  const auto streaming = [](Tandor& m) {
    m.host_session.emplace(running_child());
    m.screen = Screen::Streaming;
  };
  const Case cases[] = {
      {"settings", on(Screen::Home)},          {"minimise", on(Screen::Home)},
      {"close", on(Screen::Home)},             {"start", on(Screen::Home)},
      {"join-code", on(Screen::Home)},         {"friends-signin", on(Screen::Home)},
      {"signout", on(Screen::Home)},           {"signin", on(Screen::SignIn)},
      {"skip", on(Screen::SignIn)},            {"paste-friend", home_signed_in},
      {"copy-friend", home_signed_in},         {"keep-friend", home_signed_in},
      {"friend-row-2001", home_signed_in},     {"friend-menu-mute", home_with_menu},
      {"friend-menu-move-down", home_with_menu}, {"friend-menu-remove", home_with_menu},
      {"refresh", on(Screen::Share)},          {"back", on(Screen::Share)},
      {"stop", streaming},                     {"back-streaming", streaming},
      {"leave-all", watching},                 {"join-another", watching},
      {"open-diagnostics", on(Screen::Settings)}, {"run-troubleshoot", on(Screen::Settings)},
      {"back-settings", on(Screen::Settings)}, {"si", on(Screen::Settings)},
  };
  for (const Case& c : cases) {
    // Back to signed out before each set-up: the model is shared by all cases, and friends left
    // from a signed-in case would change what the next one draws.
    model->session.reset();
    model->friends_state.friends.clear();
    model->friends_state.people_seen.clear();
    c.set_up(*model);
    expect_shown_over_wash(c.id);
    // An open menu would otherwise still be there in the next case.
    model->friend_menu.reset();
  }
}

TEST_F(WashLayeringTest, HomeAfterStopShowsTheStartLabelWhereverThePointerWas) {
  model->host_session.emplace(running_child());
  model->screen = Screen::Home;
  // The pointer rests on Start, which reads "View active stream" while sharing.
  (void)hovered("start");
  // hovered() leaves the pointer in place, so Streaming is first drawn with it where Start was.
  model->screen = Screen::Streaming;
  render();
  clock.advance(1s);
  const auto stop = window.bounds_of("stop");
  ASSERT_TRUE(stop);
  press_at(stop->center());
  // Stop itself has to lead to Home here; the test doesn't set the screen.
  ASSERT_EQ(model->screen, Screen::Home);
  render();  // Home's entrance starts
  // From the end of Home's entrance on, while the wash would still be fading or lit.
  for (auto wait : {400ms, 200ms, 2500ms}) {
    // The waits add up: the images are taken 400, 600 and 3100 ms after Home's first frame.
    SCOPED_TRACE(wait.count());
    clock.advance(wait);
    const QImage image = window.render();
    expect_labels_visible(image, "start");
    expect_labels_visible(image, "join-code");
  }
  EXPECT_TRUE(has_text("Start streaming", "start"));
}

TEST_F(WashLayeringTest, ADisabledButtonDoesNotLightUp) {
  model->screen = Screen::Settings;
  model->update.state = UpdateChecking{};
  render();
  clock.advance(1s);
  render();
  const auto box = window.bounds_of("check-updates");
  ASSERT_TRUE(box);
  window.pointer_moved(box->center());
  clock.advance(1s);
  render();
  // The wash element is missing altogether, unlike that of an enabled control, which is drawn at
  // opacity 0 while unlit.
  EXPECT_FALSE(node("check-updates-wash"));
  for (const ui::FrameNode* n : nodes_under("check-updates")) {
    if (n->element->kind() == ui::Element::Kind::Text) {
      EXPECT_EQ(n->text.color, palette::color(palette::kTextMuted)) << n->element->text_content();
    }
  }
}

TEST_F(WashLayeringTest, TheHoverTableKeepsOnlyWhatIsDrawn) {
  window.resize({480, 1900}, 1);
  model->screen = Screen::Settings;
  render();
  for (const char* id : {"open-diagnostics", "si", "back-settings"}) {
    const auto box = window.bounds_of(id);
    ASSERT_TRUE(box) << id;
    window.pointer_moved(box->center());
    render();
    // Hovering and drawing a control gives it an entry, which makes the absence checked further
    // down meaningful.
    EXPECT_TRUE(hover_wash_state(id)) << id;
  }
  press_at(window.bounds_of("back-settings")->center());
  ASSERT_EQ(model->screen, Screen::Home);
  // With the pointer gone, no control on either screen can be hovered in the frames that follow.
  window.pointer_left();
  render();
  render();
  for (const char* id : {"open-diagnostics", "si", "back-settings"}) EXPECT_FALSE(hover_wash_state(id)) << id;
  // Coming back, a control not under the pointer starts unlit.
  model->screen = Screen::Settings;
  render();
  // The element has to exist before its opacity is read; 0 means that nothing of the earlier hover
  // was carried over.
  ASSERT_TRUE(node("si-wash"));
  EXPECT_FLOAT_EQ(node("si-wash")->element->style_ref().opacity, 0);
}

}  // namespace
}  // namespace tandor::tray::testing
