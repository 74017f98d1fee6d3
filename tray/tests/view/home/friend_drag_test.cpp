// Reordering the friend list by drag: a real offscreen drag from one row's handle onto another
// row, the drop's guards, the preview chip, and the list's scrolling near its edges.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tray/src/ui/hover_wash/drag_edge_autoscroll.hpp"
#include "tray/src/ui/scroll_fade.hpp"
#include "tray/src/view/home/friend_row.hpp"
#include "tray/src/view/home/home_actions.hpp"
#include "tray/tests/view/home/home_fixture.hpp"

namespace tandor::tray {
namespace {

using ::testing::ElementsAre;

// Moves friends by pointer, by menu and by key, and reads the result from the order in the model,
// the order stored in preferences.json, or the list's scroll offset. Where a gesture matters the
// tests send events to the offscreen window; where a table of states does, they call the drop,
// menu-move or drag-move handler directly. The first fixture starts with friends 2000 to 2003, the
// second with twenty. Autoscrolling begins with a step by the drag move itself, which starts a
// task on the manual clock; that task ticks when a test advances the clock and calls run_timers.
class FriendDragTest : public HomeFixture {
 protected:
  FriendDragTest() { add_friends(4); }

  void drag(const std::string& from_handle, const std::string& onto_row) {
    settle();
    auto from = window.bounds_of(from_handle);
    auto onto = window.bounds_of(onto_row);
    ASSERT_TRUE(from && onto);
    window.pointer_moved(from->center());
    window.mouse_pressed(from->center(), ui::MouseButton::Left);
    window.pointer_moved({from->center().x + 2, from->center().y + 20});
    ASSERT_TRUE(window.dragging());
    const FriendDrag* carried = window.drag_value<FriendDrag>();
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->account_id, "1000");
    window.pointer_moved(onto->center());
    (void)window.render();
    window.mouse_released(onto->center(), ui::MouseButton::Left);
  }

  // Cuts from the key through the first closing bracket after it: a key at 10 and a bracket at 50
  // give 41 characters. A missing file reads as empty text, so both that and an absent key return
  // an empty string.
  std::string saved_order() {
    std::ifstream in(folder.path() / "tandor" / "preferences.json");
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    const auto at = text.find("\"custom_friend_order\"");
    return at == std::string::npos ? "" : text.substr(at, text.find(']', at) - at + 1);
  }
};

TEST_F(FriendDragTest, DraggingTheFourthFriendOntoTheFirstPutsItFirstAndSavesTheOrder) {
  drag("friend-drag-2003", "friend-row-2000");
  EXPECT_FALSE(window.dragging());
  EXPECT_THAT(friend_ids(), ElementsAre("2003", "2000", "2001", "2002"));
  const std::string order = saved_order();
  EXPECT_LT(order.find("2003"), order.find("2000")) << order;
  EXPECT_TRUE(clicks.empty());  // a drop plays nothing

  // The dragged friend takes the target's index in either direction. Above, 2003 went up to index
  // 0, ahead of 2000; here the list is 2003, 2000, 2001, 2002, and dropping on 2002 at index 3
  // puts it after that friend.
  drag("friend-drag-2003", "friend-row-2002");
  EXPECT_THAT(friend_ids(), ElementsAre("2000", "2001", "2002", "2003"));
}

TEST_F(FriendDragTest, DropIsIgnoredOutsideHomesFriendsTabOrForAnotherAccount) {
  struct Case {
    const char* name;
    Screen screen;
    HomeTab tab;
    bool signed_in;
    const char* drag_account;
    const char* target;
  } const cases[] = {
      {"another screen", Screen::Settings, HomeTab::Friends, true, "1000", "2000"},
      {"requests tab", Screen::Home, HomeTab::Requests, true, "1000", "2000"},
      {"signed out", Screen::Home, HomeTab::Friends, false, "1000", "2000"},
      {"account switched", Screen::Home, HomeTab::Friends, true, "999", "2000"},
      {"own row", Screen::Home, HomeTab::Friends, true, "1000", "2003"},
      {"target gone", Screen::Home, HomeTab::Friends, true, "1000", "7777"},
  };
  // The cases share one model, so each sets screen, tab and session afresh, and the unchanged
  // order is the start of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->screen = c.screen;
    model->home_tab = c.tab;
    if (c.signed_in)
      model->session = Session{"token", "1000", "Me", std::nullopt};
    else
      model->session.reset();
    EXPECT_FALSE(on_friend_row_drop(*model, FriendDrag{c.drag_account, "2003", "Friend 2003"}, c.target));
    EXPECT_THAT(friend_ids(), ElementsAre("2000", "2001", "2002", "2003"));
  }
}

TEST_F(FriendDragTest, RowsOfferNoDragWithOneFriendOrSignedOut) {
  EXPECT_TRUE(has("friend-drag-2000"));
  model->session.reset();
  EXPECT_FALSE(has("friend-drag-2000"));
  model->session = Session{"token", "1000", "Me", std::nullopt};
  // The session is restored before the list shrinks to one, so the friend count alone can explain
  // the missing handle.
  model->friends_state.friends.resize(1);
  EXPECT_FALSE(has("friend-drag-2000"));
}

TEST_F(FriendDragTest, MenuMovesAreRefusedAtTheEndsAndForAFriendNoLongerListed) {
  struct Case {
    const char* name;
    std::optional<std::size_t> menu_on;  // index, or a friend not listed
    int direction;
  } const cases[] = {{"no menu", std::nullopt, 1}, {"first up", 0, -1}, {"last down", 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->friend_menu.reset();
    if (c.menu_on) open_friend_menu(model->friend_menu, model->friends_state.friends[*c.menu_on], 0, 0, window);
    on_friend_menu_move(*model, window, c.direction);
    EXPECT_THAT(friend_ids(), ElementsAre("2000", "2001", "2002", "2003"));
    // Refused moves leave the menu as it was: index 0 has nothing above it, index 3 of four
    // nothing below, and without a menu none appears.
    EXPECT_EQ(model->friend_menu.has_value(), c.menu_on.has_value());  // stays open
  }
  open_friend_menu(model->friend_menu, Friend{"7777", "Gone", std::nullopt}, 0, 0, window);
  on_friend_menu_move(*model, window, 1);
  EXPECT_TRUE(model->friend_menu);
}

// The keyboard's road: the menu button focused, Return opens the menu, Move down moves the
// friend; the focus must come back to that friend's menu button at its new place.
TEST_F(FriendDragTest, MoveDownOnTheSecondToLastOfFiveMakesItLastAndGivesTheFocusBackToItsMenuButton) {
  // The constructor's four and this one make five, which puts 2003 at index 3 with 2004 alone
  // below it.
  add_friends(1);
  settle();
  const ui::Frame& before = window.last_frame();
  const std::size_t more = before.find("friend-row-more-2003");
  ASSERT_NE(more, ui::kNoNode);
  window.focus(*before.nodes[more].focus);
  ui::KeyEvent enter;
  enter.key = "enter";
  window.key_pressed(enter);
  ASSERT_TRUE(model->friend_menu);
  click("friend-menu-move-down");
  EXPECT_THAT(friend_ids(), ElementsAre("2000", "2001", "2002", "2004", "2003"));
  EXPECT_FALSE(model->friend_menu);
  // Sound 5 comes from opening the menu with Return, 4 from the move.
  EXPECT_THAT(clicks, ElementsAre(5, 4));
  // A moved row does not fade in again: drawn at once, it already stands where it settles.
  (void)window.render();
  // Read with the clock still where the click left it; settle then lets a second pass. An entrance
  // offset would make the two heights differ.
  const float drawn_at_once = window.bounds_of("friend-row-2003")->y;
  settle();
  EXPECT_FLOAT_EQ(window.bounds_of("friend-row-2003")->y, drawn_at_once);
  const ui::Frame& after = window.last_frame();
  const std::size_t moved = after.find("friend-row-more-2003");
  ASSERT_NE(moved, ui::kNoNode);
  ASSERT_TRUE(after.nodes[moved].focus);
  EXPECT_TRUE(window.is_focused(*after.nodes[moved].focus)) << "the focus did not follow the moved row";
}

// Clicked on a menu drawn a moment before the list or the sign-in changed.
TEST_F(FriendDragTest, AMoveThatNoLongerFitsChangesNothingButStillClicks) {
  struct Case {
    const char* name;
    std::function<void(Tandor&)> change;
    bool menu_stays;
  } const cases[] = {
      {"the menu's friend left the list", [](Tandor& m) { m.friends_state.friends.erase(m.friends_state.friends.begin() + 2); },
       true},
      {"no friend below any more", [](Tandor& m) { m.friends_state.friends.pop_back(); }, true},
      {"signed out: the order cannot be stored", [](Tandor& m) { m.session.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_model();
    add_friends(4);
    open_friend_menu(model->friend_menu, model->friends_state.friends[2], 20, 20, window);
    std::vector<std::string> expected = friend_ids();
    click_stale("friend-menu-move-down", [&] {
      c.change(*model);
      // Taken again after the change, since two of the changes shorten the list themselves: with
      // index 2 erased, 2000, 2001 and 2003 are what the refused move must leave.
      expected = friend_ids();
    });
    EXPECT_EQ(friend_ids(), expected);
    EXPECT_EQ(model->friend_menu.has_value(), c.menu_stays);
    EXPECT_THAT(clicks, ElementsAre(4));
    // The folder outlives fresh_model, so a file written by one case would still be there in the
    // next.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "tandor" / "preferences.json"));
  }
}

// A drag that outlives what it began under is dropped on a real row and changes nothing.
TEST_F(FriendDragTest, ADropAfterTheAccountOrTheTabChangedMidDragIsIgnored) {
  struct Case {
    const char* name;
    std::function<void(Tandor&)> change;
  } const cases[] = {
      {"another account signed in", [](Tandor& m) { m.session = Session{"token", "1001", "Other", std::nullopt}; }},
      {"switched to Requests", [](Tandor& m) { m.home_tab = HomeTab::Requests; }},
      {"left Home", [](Tandor& m) { m.screen = Screen::Settings; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_model();
    add_friends(4);
    settle();
    auto onto = window.bounds_of("friend-row-2000");
    ASSERT_TRUE(onto);
    // begin_drag lays nothing out itself, so it relies on the settle above. The target was
    // measured there too, and no render is asked for between the change and the drop.
    ASSERT_NO_FATAL_FAILURE(begin_drag("friend-drag-2003"));
    c.change(*model);
    window.pointer_moved(onto->center());
    window.mouse_released(onto->center(), ui::MouseButton::Left);
    EXPECT_FALSE(window.dragging());
    EXPECT_THAT(friend_ids(), ElementsAre("2000", "2001", "2002", "2003"));
    EXPECT_TRUE(saved_order().empty());
  }
}

TEST_F(FriendDragTest, PreviewChipShowsTheGlyphAndNameWithinTwoHundredFortyPixels) {
  FriendDrag drag{"1000", "2000", std::string(80, 'W')};
  ui::Window chip{host, clock, [&](ui::Window& w) { return ui::div().size_full().child(render_friend_drag_preview(drag, w)); }};
  chip.resize({480, 200}, 1);
  (void)chip.render();
  auto bounds = chip.bounds_of("friend-drag-preview");
  ASSERT_TRUE(bounds);
  EXPECT_FLOAT_EQ(bounds->width, 240);
  const ui::Frame& frame = chip.last_frame();
  std::vector<std::string> texts;
  for (const ui::FrameNode& n : frame.nodes)
    if (n.element->kind() == ui::Element::Kind::Text) texts.push_back(n.element->text_content());
  // The chip is held to 240 px, yet its text element keeps all eighty letters: the limit works on
  // the layout and leaves the string alone.
  EXPECT_THAT(texts, ElementsAre("⠿", drag.friend_name));
}

// Twenty friends overflow the list; a drag held near its edges scrolls it 12 px a step.
class FriendAutoscrollTest : public HomeFixture {
 protected:
  FriendAutoscrollTest() {
    add_friends(20);
    settle();
    list = *window.bounds_of("friend-list");
  }
  // Zero at the top and negative further down, to minus max_offset().height at the end; an upward
  // step of 12 takes -100 to -88.
  float offset() const { return model->friend_scroll.offset().y; }
  // A real drag from the first row's handle, held 5 px above the list scrolled 100 px down.
  void hold_drag_above_the_list() {
    ASSERT_NO_FATAL_FAILURE(begin_drag("friend-drag-2000"));
    // Set once the drag has begun, because the first row's handle must be in view to be pressed.
    // The move after it lands in the top band and takes the first step, to -88.
    model->friend_scroll.set_offset({0, -100});
    window.pointer_moved({list.x + 10, list.y - 5});
  }
  ui::Rect list;
};

TEST_F(FriendAutoscrollTest, DragMovesInTheEdgeBandsScrollAndInTheMiddleDoNot) {
  ASSERT_GT(model->friend_scroll.max_offset().height, 100);
  struct Case {
    const char* name;
    float x;
    float y;  // from the list's top; negative above it
    float start;
    float expected;
  };
  const float bottom = list.height;
  const float right = list.width;
  const float end = -model->friend_scroll.max_offset().height;
  // The bands take in less than 28 px inside an edge and up to 8 px outside it, with the list's
  // left and right edges counted in. Steps are clamped: from 5 px before the end a step of 12
  // would pass it by 7 and stops at the end, and from -5 an upward step stops at 0 instead of 7.
  const Case cases[] = {
      {"5 px above the top", list.x + 10, -5, -100, -88},
      {"9 px above the top: outside the band", list.x + 10, -9, -100, -100},
      {"exactly 28 px inside the top", list.x + 10, 28, -100, -100},
      {"27 px inside the top", list.x + 10, 27, -100, -88},
      {"middle", list.x + 10, bottom / 2, -100, -100},
      {"bottom band", list.x + 10, bottom - 5, -100, -112},
      {"top band at the top already", list.x + 10, 5, 0, 0},
      {"left of the list", list.x - 1, 5, -100, -100},
      {"on the list's left edge", list.x, 5, -100, -88},
      {"on the list's right edge", list.x + right, 5, -100, -88},
      {"right of the list", list.x + right + 1, 5, -100, -100},
      {"exactly 28 px inside the bottom", list.x + 10, bottom - 28, -100, -100},
      {"8 px below the bottom", list.x + 10, bottom + 8, -100, -112},
      {"9 px below the bottom: outside the band", list.x + 10, bottom + 9, -100, -100},
      {"bottom band at the end already", list.x + 10, bottom - 5, end, end},
      {"the last step stops at the end", list.x + 10, bottom - 5, end + 5, end},
      {"the last step stops at the top", list.x + 10, 5, -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->friend_scroll.set_offset({0, c.start});
    // A step leaves the flag set, and while it is set a move takes no step, so without the reset
    // the row after a scrolling one would stand still.
    model->autoscroll_running = false;
    on_friend_list_drag_move(model, window, {c.x, list.y + c.y});
    EXPECT_FLOAT_EQ(offset(), c.expected);
    // The task starts exactly when the move shifted the offset, so a list already at its limit
    // starts none.
    EXPECT_EQ(model->autoscroll_running, c.expected != c.start);
  }

  // A list that fits needs no scrolling: no step and no task in either band.
  fresh_model();
  add_friends(2);
  settle();
  const ui::Rect short_list = *window.bounds_of("friend-list");
  ASSERT_EQ(model->friend_scroll.max_offset().height, 0);
  for (float y : {short_list.y + 5, short_list.bottom() - 5}) {
    on_friend_list_drag_move(model, window, {short_list.x + 10, y});
    EXPECT_FLOAT_EQ(offset(), 0);
    EXPECT_FALSE(model->autoscroll_running);
  }
}

TEST_F(FriendAutoscrollTest, TheTaskEndsAtItsNextTickWhenTheWindowOrTheTabOrTheScreenChanges) {
  struct Case {
    const char* name;
    std::function<void(Tandor&, ui::Window&)> change;
  } const cases[] = {
      {"another application took the focus", [](Tandor&, ui::Window& w) { w.set_active(false); }},
      {"switched to Requests", [](Tandor& m, ui::Window&) { m.home_tab = HomeTab::Requests; }},
      {"left Home", [](Tandor& m, ui::Window&) { m.screen = Screen::Settings; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case's change, since the window and the model are shared by all three.
    window.set_active(true);
    model->screen = Screen::Home;
    model->home_tab = HomeTab::Friends;
    model->friend_scroll.set_offset({0, 0});  // the first row's handle in view
    settle();
    ASSERT_NO_FATAL_FAILURE(hold_drag_above_the_list());
    ASSERT_TRUE(model->autoscroll_running);
    c.change(*model, window);
    clock.advance(std::chrono::milliseconds(32));
    window.run_timers();
    EXPECT_FALSE(model->autoscroll_running);
    // -88 is the step taken by the drag move; the tick ends the task without adding a step of its
    // own.
    EXPECT_FLOAT_EQ(offset(), -88);
    window.mouse_released({list.x + 10, list.y - 5}, ui::MouseButton::Left);
  }
}

TEST_F(FriendAutoscrollTest, TheTaskKeepsScrollingEvery32msWhileTheDragHoldsAndStopsAtTheTop) {
  ASSERT_NO_FATAL_FAILURE(hold_drag_above_the_list());
  EXPECT_FLOAT_EQ(offset(), -88);
  ASSERT_TRUE(model->autoscroll_running);
  // Further moves take no steps of their own while the task runs.
  window.pointer_moved({list.x + 11, list.y - 5});
  EXPECT_FLOAT_EQ(offset(), -88);
  std::vector<float> seen;
  // The limit of nine lets a task that never ends fail the check on the flag instead of looping
  // forever.
  for (int tick = 0; tick < 9 && model->autoscroll_running; ++tick) {
    clock.advance(std::chrono::milliseconds(32));
    window.run_timers();
    seen.push_back(offset());
  }
  // Seven ticks add 12 each, from -88 to -4; the eighth is cut short at 0; the ninth cannot move
  // the list and ends the task.
  EXPECT_THAT(seen, ElementsAre(-76, -64, -52, -40, -28, -16, -4, 0, 0));
  EXPECT_FALSE(model->autoscroll_running);

  // Releasing the drag ends a running task at its next tick.
  model->friend_scroll.set_offset({0, -100});
  // set_offset starts no task, so another move is needed; at 4 px above the list it is still in
  // the band, and its step gives the -88 checked below.
  window.pointer_moved({list.x + 10, list.y - 4});
  ASSERT_TRUE(model->autoscroll_running);
  window.mouse_released({list.x + 10, list.y - 4}, ui::MouseButton::Left);
  clock.advance(std::chrono::milliseconds(32));
  window.run_timers();
  EXPECT_FALSE(model->autoscroll_running);
  EXPECT_FLOAT_EQ(offset(), -88);
}

TEST_F(FriendAutoscrollTest, MoveDownFromTheMenuScrollsTheListToTheFriendsNewRow) {
  ASSERT_GT(window.bounds_of("friend-row-2016")->bottom(), list.bottom()) << "the new row starts below the fold";
  open_friend_menu(model->friend_menu, model->friends_state.friends[15], 20, 20, window);
  click("friend-menu-move-down");
  EXPECT_EQ(model->friends_state.friends[16].id, "2015");
  settle();
  EXPECT_LT(offset(), 0);
  // Clear of the list's bottom shade, as a row reached by Tab, with the menu button that has the
  // focus back.
  EXPECT_NEAR(window.bounds_of("friend-row-2015")->bottom(), list.bottom() - kScrollFadeDepth, 1.0f);
  EXPECT_LE(window.bounds_of("friend-row-more-2015")->bottom(), list.bottom() - kScrollFadeDepth);
}

TEST_F(FriendAutoscrollTest, TabInARowBelowTheFoldScrollsItIntoViewAndEnterOpensItsMenuUnderTheButton) {
  const ui::Frame& frame = window.last_frame();
  const std::size_t more = frame.find("friend-row-more-2015");
  ASSERT_NE(more, ui::kNoNode);
  ASSERT_TRUE(frame.nodes[more].focus);
  window.focus(*frame.nodes[more].focus);
  // The row must start below the list's bottom, or bringing it into view would prove nothing.
  ASSERT_GT(window.bounds_of("friend-row-2015")->bottom(), list.bottom());
  ui::KeyEvent tab;
  tab.key = "tab";
  window.key_pressed(tab);
  settle();
  const ui::Rect row = *window.bounds_of("friend-row-2015");
  EXPECT_NEAR(row.bottom(), list.bottom() - kScrollFadeDepth, 1.0f);
  EXPECT_LT(offset(), 0);

  ui::KeyEvent enter;
  enter.key = "enter";
  window.key_pressed(enter);
  ASSERT_TRUE(model->friend_menu);
  // Measured after the scroll, since the menu is expected at the button's present place: its left
  // edge and its bottom.
  const ui::Rect button = *window.bounds_of("friend-row-more-2015");
  EXPECT_FLOAT_EQ(model->friend_menu->x, button.x);
  EXPECT_FLOAT_EQ(model->friend_menu->y, button.bottom());
  // Just the sound of the menu opening: Tab and the scrolling it causes are silent.
  EXPECT_THAT(clicks, ElementsAre(5));
}

}  // namespace
}  // namespace tandor::tray
