// Input driven by element id reaches listeners in the window's order.
#include <string>
#include <vector>

#include "platform/ui/tests/ui_fixture.hpp"

namespace tandor::ui::test {
namespace {

using InputTest = UiFixture;

// Draws small element trees through the fixture, feeds pointer and key input to the window, and
// checks which listeners ran, in what order, and what changed in pixels, cursor or host counters.
// Most tests set `view`, call `frame()` so that elements get bounds and listeners, then aim input
// at an element by id. Listeners made by `Log` append to one shared list, so a single comparison
// proves both who heard an event and the order. They hold a pointer to their `Log`, which must
// stay in place while they can still be called.
struct Log {
  std::vector<std::string> entries;
  MouseListener mouse(std::string name, bool stop = false) {
    return [this, name, stop](MouseEvent& e, Window&) {
      // The name is recorded before propagation stops, so a stopping listener still appears as the
      // last entry.
      entries.push_back(name);
      if (stop) e.stop_propagation();
    };
  }
  KeyListener keys(std::string name, bool stop = false) {
    return [this, name, stop](KeyEvent& e, Window&) {
      // The key is joined to the name, so "row:a" shows which listener heard which key.
      entries.push_back(name + ":" + e.key);
      if (stop) e.stop_propagation();
    };
  }
};

// The outside listener belongs to a sibling of the pressed element, yet it runs before the inner
// one. Stopping at the inner element therefore silences outer and bubble but not "outside menu",
// while stopping in capture silences everything after it.
TEST_F(InputTest, PressRunsCaptureThenOutsideThenInnerToOuterThenBubble) {
  struct Row {
    bool capture_stops, inner_stops;
    std::vector<std::string> expected;
  };
  std::vector<Row> table{
      {false, false, {"capture", "outside menu", "inner", "outer", "bubble"}},
      {false, true, {"capture", "outside menu", "inner"}},
      {true, false, {"capture"}},
  };
  for (const Row& row : table) {
    Log log;
    view = [&](Window& w) {
      // Bubble is registered before capture on purpose: the expected order comes from the phase,
      // not from the order of registration.
      w.on_mouse_down(Phase::Bubble, log.mouse("bubble"));
      w.on_mouse_down(Phase::Capture, log.mouse("capture", row.capture_stops));
      return div()
          .size_full()
          .flex_row()
          .child(div().id("outer").p(10).on_mouse_down(MouseButton::Left, log.mouse("outer")).child(
              div().id("inner").size(20).on_mouse_down(MouseButton::Left, log.mouse("inner", row.inner_stops))))
          .child(div().id("menu").size(20).on_mouse_down_outside(log.mouse("outside menu")));
    };
    frame();
    press("inner");
    EXPECT_EQ(log.entries, row.expected);
    // Ends the press, so the next row does not begin with the button still held.
    window.mouse_released(center("inner"), MouseButton::Left);
  }
}

TEST_F(InputTest, OutsideListenerIsQuietForPressesInside) {
  Log log;
  view = [&](Window&) {
    return div().size_full().child(div().id("card").size(40).on_mouse_down_outside(log.mouse("outside")));
  };
  frame();
  press("card");
  EXPECT_TRUE(log.entries.empty());
  // The card covers 40 by 40 from the origin, so this point lies outside it. It is given as
  // coordinates because no smaller element sits there to aim at.
  window.mouse_pressed({150, 80}, MouseButton::Left);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"outside"}));
}

// A click needs both halves on the same element, then travels outward from the button to the card
// unless stopped.
TEST_F(InputTest, ClickNeedsPressAndReleaseOnTheElementAndBubbles) {
  Log log;
  bool stop_inner = false;
  view = [&](Window&) {
    return div()
        .size_full()
        .flex_row()
        .child(div().id("card").p(10).on_click(log.mouse("card")).child(div().id("button").size(20).on_click(log.mouse("button", stop_inner))))
        .child(div().id("other").size(20).on_click(log.mouse("other")));
  };
  frame();
  click("button");
  EXPECT_EQ(log.entries, (std::vector<std::string>{"button", "card"}));
  log.entries.clear();
  stop_inner = true;
  // `log.mouse` copies the stop flag when the view is built, so the changed `stop_inner` has no
  // effect until another frame rebuilds the listeners.
  frame();
  click("button");
  EXPECT_EQ(log.entries, (std::vector<std::string>{"button"}));
  log.entries.clear();
  press("button");
  // The release lands on a different element from the press. Neither end gets a click, and neither
  // does the card around the button.
  window.mouse_released(center("other"), MouseButton::Left);
  EXPECT_TRUE(log.entries.empty());
}

// A full right press and release runs the right-button listener once and never the click listener,
// which answers to the primary button here.
TEST_F(InputTest, SecondaryButtonReachesOnlyItsListeners) {
  Log log;
  view = [&](Window&) {
    return div().size_full().child(div()
                                       .id("row")
                                       .size(40)
                                       .on_mouse_down(MouseButton::Right, log.mouse("right"))
                                       .on_click(log.mouse("click")));
  };
  frame();
  press("row", MouseButton::Right);
  window.mouse_released(center("row"), MouseButton::Right);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"right"}));
}

// The wash covers the whole button but has no fill, so the pixel checks see the button's own
// background, and hover and cursor must still reach the button beneath it.
TEST_F(InputTest, HoverListenersLooksAndCursor) {
  std::vector<bool> changes;
  view = [&](Window&) {
    return div().size_full().bg(Color::rgb(0x000000)).flex_row().child(
        div()
            .id("button")
            .size(40)
            .bg(Color::rgb(0x222222))
            .cursor(Cursor::PointingHand)
            .hover([](Style& s) { s.background = Color::rgb(0xff0000); })
            .on_hover([&changes](bool over, Window&) { changes.push_back(over); })
            .child(div().id("wash").absolute().inset(0).opacity(0.5f).group_hover("g", [](Style& s) { s.opacity = 1; })));
  };
  EXPECT_EQ(rgb_at(frame(), 20, 20), 0x222222u);
  window.pointer_moved(center("button"));
  EXPECT_EQ(changes, (std::vector<bool>{true}));
  EXPECT_EQ(host.cursor, Cursor::PointingHand);
  // The listener and the cursor react as soon as the pointer moves, but the hover look needs a new
  // frame. This must be checked before `frame()` draws it.
  EXPECT_TRUE(window.frame_requested());
  EXPECT_EQ(rgb_at(frame(), 20, 20), 0xff0000u);
  window.pointer_moved({150, 80});
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(host.cursor, Cursor::Arrow);
  EXPECT_EQ(rgb_at(frame(), 20, 20), 0x222222u);
}

// The wash changes its look by the state of the row, found by group name. While the row is pressed
// both looks apply and the pressed one wins: opacity goes 0, 1 on hover, 0 on press, and back to 1
// on release because the pointer is still over the row.
TEST_F(InputTest, GroupLooksFollowTheGroupsPointerAndPress) {
  view = [&](Window&) {
    return div().size_full().bg(Color::rgb(0x000000)).flex_row().child(
        div().id("row").group("row").size(40).child(
            div().id("wash").absolute().inset(0).bg(Color::rgb(0xffffff)).opacity(0)
                .group_hover("row", [](Style& s) { s.opacity = 1; })
                .group_pressed("row", [](Style& s) { s.opacity = 0; })));
  };
  frame();
  window.pointer_moved(center("row"));
  EXPECT_EQ(rgb_at(frame(), 20, 20), 0xffffffu);
  window.mouse_pressed(center("row"), MouseButton::Left);
  EXPECT_EQ(rgb_at(frame(), 20, 20), 0x000000u);
  window.mouse_released(center("row"), MouseButton::Left);
  EXPECT_EQ(rgb_at(frame(), 20, 20), 0xffffffu);
}

TEST_F(InputTest, KeysGoFromTheFocusedElementOutwardAfterCapture) {
  Log log;
  // The handle lives outside the view, so focus can be given to an element that is built anew for
  // each frame.
  FocusHandle button_focus;
  view = [&](Window& w) {
    w.on_key_down(Phase::Capture, log.keys("capture"));
    w.on_key_down(Phase::Bubble, log.keys("bubble"));
    return div().size_full().on_key_down(log.keys("root")).child(
        div().id("row").on_key_down(log.keys("row")).child(
            div().id("button").size(20).track_focus(button_focus).on_key_down(log.keys("button")).on_click(log.mouse("click"))));
  };
  frame();
  key("tab");  // nothing focused: only the window hears it
  // Even the root's key listener stays silent here, since without focus there is no path of
  // elements to walk.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"capture:tab", "bubble:tab"}));
  log.entries.clear();
  window.focus(button_focus);
  key("a");
  EXPECT_EQ(log.entries, (std::vector<std::string>{"capture:a", "button:a", "row:a", "root:a", "bubble:a"}));
  log.entries.clear();
  key("enter");  // Enter on a focused element with a click listener clicks it
  // The click comes after the key listeners of the focused element and its ancestors, but before
  // the window's bubble listener.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"capture:enter", "button:enter", "row:enter", "root:enter", "click", "bubble:enter"}));
}

TEST_F(InputTest, KeyboardClickCarriesTheElementBounds) {
  FocusHandle focus;
  std::optional<MouseEvent> seen;
  view = [&](Window&) {
    return div().size_full().p(10).child(div().id("more").size(26).track_focus(focus).on_click([&seen](MouseEvent& e, Window&) {
      // The event is copied out so that it can be examined once `key` has returned.
      seen = e;
      e.stop_propagation();
    }));
  };
  frame();
  window.focus(focus);
  key("space");
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->from_keyboard);
  // Padding of 10 puts the element at (10, 10), and its size of 26 gives the rest. A keyboard
  // click has no pointer position to go by, so the target tells a listener where the element is.
  EXPECT_EQ(seen->target, (Rect{10, 10, 26, 26}));
}

TEST_F(InputTest, DragAreaMovesTheWindowButButtonsInsideStayButtons) {
  int clicks = 0;
  view = [&](Window&) {
    return div().size_full().flex_row().child(div().id("titlebar").w(150).h(40).window_drag_area().child(
        div().id("close").size(20).on_click([&clicks](MouseEvent& e, Window&) {
          ++clicks;
          e.stop_propagation();
        })));
  };
  frame();
  // The title bar is 150 by 40 and the close button takes its first 20 by 20, so (100, 30) hits
  // bare drag area.
  window.mouse_pressed({100, 30}, MouseButton::Left);
  window.mouse_released({100, 30}, MouseButton::Left);
  EXPECT_EQ(host.moves, 1);
  click("close");
  EXPECT_EQ(clicks, 1);
  // Still 1: pressing the button inside the drag area did not start a second window move.
  EXPECT_EQ(host.moves, 1);
}

// The shade comes later in the tree and covers the button, but it has no listeners, so the click
// passes through to what lies below.
TEST_F(InputTest, DecorationOnTopLetsThePointerThrough) {
  int clicks = 0;
  view = [&](Window&) {
    return div()
        .size_full()
        .child(div().id("button").size(40).on_click([&clicks](MouseEvent&, Window&) { ++clicks; }))
        .child(div().id("shade").absolute().inset(0).bg(Color::rgb(0x000000, 0.2f)));
  };
  frame();
  click("button");
  EXPECT_EQ(clicks, 1);
}

TEST_F(InputTest, WindowOperationsReachTheHost) {
  view = [&](Window&) {
    return div()
        .size_full()
        .flex_row()
        .child(div().id("min").size(20).on_click([](MouseEvent&, Window& w) { w.minimise(); }))
        .child(div().id("hide").size(20).on_click([](MouseEvent&, Window& w) { w.hide(); }))
        .child(div().id("close").size(20).on_click([](MouseEvent&, Window& w) { w.close(); }));
  };
  frame();
  click("min");
  click("hide");
  click("close");
  EXPECT_EQ(host.minimised, 1);
  EXPECT_EQ(host.hidden, 1);
  EXPECT_EQ(host.closed, 1);
  // The veto is installed only after the close click, so the count above was reached without one.
  window.set_should_close([](Window&) { return false; });
  EXPECT_FALSE(window.should_close());
  window.set_active(false);
  EXPECT_FALSE(window.active());
}

}  // namespace
}  // namespace tandor::ui::test
