// Focus handles, tab order by tab index, focus looks, and focus moved by presses.
#include "platform/ui/tests/ui_fixture.hpp"

namespace tandor::ui::test {
namespace {

using FocusTest = UiFixture;

TEST_F(FocusTest, TabOrderFollowsTabIndicesThenTreeOrder) {
  FocusHandle root_focus;
  view = [&](Window&) {
    return div()
        .size_full()
        .flex_row()
        .track_focus(root_focus)
        .child(div().id("a").size(20).tab_stop(1))
        .child(div().id("b").size(20).tab_stop(0))
        .child(div().id("plain").size(20))
        .child(div().id("c").size(20).tab_stop(0));
  };
  frame();
  auto focused_id = [&]() -> std::string {
    for (const FrameNode& n : window.last_frame().nodes) {
      if (n.focus && window.is_focused(*n.focus)) return n.element->element_id();
    }
    return "";
  };
  window.focus(root_focus);  // the root comes before every stop in the tree
  std::vector<std::string> forward;
  for (int i = 0; i < 4; ++i) {
    window.focus_next();
    frame();
    forward.push_back(focused_id());
  }
  EXPECT_EQ(forward, (std::vector<std::string>{"b", "c", "a", "b"}));
  window.focus_prev();
  EXPECT_EQ(focused_id(), "a");
}

TEST_F(FocusTest, AFocusedElementThatLeavesTheTreeLeavesTheFocusToTheView) {
  // The view keeps a focus of its own for when nothing else holds it, as a root does.
  FocusHandle root_focus;
  bool first_screen = true;
  int trees = 0;
  view = [&](Window& w) {
    ++trees;
    if (!w.focused()) w.focus(root_focus);
    Element root = div().id("root").size_full().flex_row().track_focus(root_focus).on_key_down([](KeyEvent& e, Window& w) {
      if (e.key == "tab") w.focus_next();
    });
    if (first_screen)
      root.child(div().id("leave").size(20).tab_stop(0));
    else
      root.child(div().id("next").size(20).tab_stop(0));
    return root;
  };
  auto focused_id = [&]() -> std::string {
    for (const FrameNode& n : window.last_frame().nodes) {
      if (n.focus && window.is_focused(*n.focus)) return n.element->element_id();
    }
    return "";
  };
  frame();
  window.key_pressed(KeyEvent{{}, "tab", {}, ""});
  frame();
  ASSERT_EQ(focused_id(), "leave");
  // The screen changes under the focus: its element goes with the old tree, and the view is
  // asked once more to place the focus.
  first_screen = false;
  window.request_redraw();
  const int before = trees;
  frame();
  frame();
  EXPECT_EQ(trees, before + 2);
  EXPECT_TRUE(window.is_focused(root_focus));
  window.key_pressed(KeyEvent{{}, "tab", {}, ""});
  frame();
  EXPECT_EQ(focused_id(), "next");
}

TEST_F(FocusTest, FocusLookShowsOnTheFocusedElementOnly) {
  FocusHandle first, second;
  view = [&](Window&) {
    auto focused = [](Style& s) { s.background = Color::rgb(0xff5a1f); };
    return div()
        .size_full()
        .bg(Color::rgb(0x000000))
        .flex_row()
        .child(div().size(20).track_focus(first).tab_stop(0).focus_look(focused))
        .child(div().size(20).track_focus(second).tab_stop(0).focus_look(focused));
  };
  frame();
  window.focus(second);
  QImage img = frame();
  EXPECT_EQ(rgb_at(img, 10, 10), 0x000000u);
  EXPECT_EQ(rgb_at(img, 30, 10), 0xff5a1fu);
}

TEST_F(FocusTest, FocusEndsWithItsLastHandle) {
  auto handle = std::make_unique<FocusHandle>();
  window.focus(*handle);
  EXPECT_TRUE(window.focused());
  handle.reset();
  EXPECT_FALSE(window.focused());
}

TEST_F(FocusTest, PressFocusesTheElementUnderItUnlessKept) {
  FocusHandle field, body_focus;
  view = [&](Window&) {
    return div()
        .size_full()
        .flex_row()
        .child(div().id("field").size(20).track_focus(field))
        .child(div().id("body").size(60).on_mouse_down(MouseButton::Left, [](MouseEvent& e, Window&) { e.keep_focus(); }))
        .child(div().id("empty").size(20).on_click([](MouseEvent&, Window&) {}));
  };
  frame();
  press("field");
  EXPECT_TRUE(window.is_focused(field));
  press("body");
  EXPECT_TRUE(window.is_focused(field));
  press("empty");
  EXPECT_FALSE(window.focused());
}

TEST_F(FocusTest, TabScrollsTheFocusedStopIntoViewInEveryScrollerAroundIt) {
  // An outer column scrolls a header and an inner list; the inner list scrolls six 40 px stops
  // in 100 px. Neither shows every stop at once.
  ScrollHandle outer, inner;
  view = [&](Window&) {
    Element list = div().id("list").flex_col().h(100).no_shrink().overflow_y_scroll().track_scroll(inner);
    for (int i = 0; i < 6; ++i) list.child(div().id("stop" + std::to_string(i)).h(40).no_shrink().tab_stop(0));
    return div()
        .size_full()
        .flex_col()
        .overflow_y_scroll()
        .track_scroll(outer)
        .child(div().id("header").h(60).no_shrink().tab_stop(0))
        .child(std::move(list))
        .child(div().id("footer").h(60).no_shrink().tab_stop(0));
  };
  frame();
  auto focused = [&]() -> const FrameNode* {
    for (const FrameNode& n : window.last_frame().nodes)
      if (n.focus && window.is_focused(*n.focus)) return &n;
    return nullptr;
  };
  auto inside = [](const Rect& r, const Rect& view) {
    return r.y >= view.y - 0.01f && r.bottom() <= view.bottom() + 0.01f;
  };
  std::vector<std::string> order;
  for (int i = 0; i < 9; ++i) {
    window.focus_next();
    frame();
    const FrameNode* n = focused();
    ASSERT_TRUE(n);
    order.push_back(n->element->element_id());
    SCOPED_TRACE(order.back());
    EXPECT_TRUE(inside(n->rect, outer.bounds())) << n->rect.y << " " << n->rect.bottom();
    if (order.back().starts_with("stop")) {
      EXPECT_TRUE(inside(n->rect, inner.bounds())) << n->rect.y;
    }
  }
  EXPECT_EQ(order.front(), "header");
  EXPECT_EQ(order[7], "footer");
  EXPECT_EQ(order[8], "header");  // wrapped round: back at the top
  EXPECT_EQ(outer.offset().y, 0);
  // Backwards from the top wraps to the end, which comes into view too.
  window.focus_prev();
  frame();
  ASSERT_TRUE(focused());
  EXPECT_EQ(focused()->element->element_id(), "footer");
  EXPECT_TRUE(inside(focused()->rect, outer.bounds()));
  EXPECT_EQ(outer.offset().y, -outer.max_offset().height);
}

// Tab walked from a focus the view keeps for itself, as a root does.
class FocusWalkTest : public UiFixture {
 protected:
  const FrameNode* focused() {
    for (const FrameNode& n : window.last_frame().nodes)
      if (n.focus && window.is_focused(*n.focus)) return &n;
    return nullptr;
  }
  std::string focused_id() {
    const FrameNode* n = focused();
    return n ? n->element->element_id() : "";
  }
  std::vector<std::string> walk(int presses, bool backwards = false) {
    std::vector<std::string> seen;
    for (int i = 0; i < presses; ++i) {
      backwards ? window.focus_prev() : window.focus_next();
      frame();
      seen.push_back(focused_id());
    }
    return seen;
  }
  FocusHandle root_focus;
};

TEST_F(FocusWalkTest, TabPassesOverTheStopsAnOccludingLayerCovers) {
  // A 30 px layer floats over the top of the window, with a stop of its own and a stop drawn
  // over it; of the three stops in the column it covers one whole and one in part.
  bool occluding = true;
  bool layer_shown = true;
  bool top = false;  // a top layer, first in the tree: the stop drawn over it is under it now
  view = [&](Window&) {
    Element layer = div().id("layer").absolute().top(px(0)).left(px(0)).w(percent(100)).h(30).flex_row().child(
        div().id("dismiss").size(20).tab_stop(0));
    if (occluding) layer.occluding();
    Element root = div().id("root").relative().size_full().flex_col().track_focus(root_focus);
    if (top) root.child(std::move(layer).top_layer());
    root.child(div().id("under").h(20).no_shrink().tab_stop(0))
        .child(div().id("edge").h(20).no_shrink().tab_stop(0))
        .child(div().id("clear").h(20).no_shrink().tab_stop(0));
    if (layer_shown && !top) root.child(std::move(layer));
    root.child(div().id("over").absolute().top(px(0)).right(px(0)).size(20).tab_stop(0));
    return root;
  };
  struct Case {
    const char* what;
    bool occluding, shown, top;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"occluding", true, true, false, {"clear", "dismiss", "over"}},
      {"the same layer, not occluding", false, true, false, {"under", "edge", "clear", "dismiss", "over"}},
      {"the layer gone", true, false, false, {"under", "edge", "clear", "over"}},
      {"a top layer first in the tree", false, true, true, {"dismiss", "clear"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    occluding = c.occluding;
    layer_shown = c.shown;
    top = c.top;
    window.request_redraw();
    frame();
    window.focus(root_focus);
    std::vector<std::string> forward = c.order;
    forward.push_back(c.order.front());
    EXPECT_EQ(walk(static_cast<int>(forward.size())), forward);
    EXPECT_EQ(walk(static_cast<int>(c.order.size()), true), std::vector<std::string>(c.order.rbegin(), c.order.rend()));
  }
}

TEST_F(FocusWalkTest, AStopInATopLayerDoesNotScrollTheScrollerAroundIt) {
  // The popup is placed below the 60 px scroller's view, which does not clip it: it shows where
  // it is, and Tab to its stop leaves the list where it was.
  ScrollHandle list;
  view = [&](Window&) {
    Element column = div().id("list").relative().flex_col().h(60).overflow_y_scroll().track_scroll(list);
    for (int i = 0; i < 6; ++i) column.child(div().h(20).no_shrink().tab_stop(1));
    column.child(div().top_layer().absolute().top(px(70)).left(px(0)).size(20).child(div().id("popup-stop").size(20).tab_stop(0)));
    return div().size_full().track_focus(root_focus).child(std::move(column));
  };
  frame();
  window.focus(root_focus);
  EXPECT_EQ(walk(1), std::vector<std::string>{"popup-stop"});
  EXPECT_EQ(list.offset().y, 0);
  EXPECT_EQ(window.bounds_of("popup-stop")->y, 70);
}

TEST_F(FocusWalkTest, AStopIsJudgedWhereTheFocusWillScrollIt) {
  // The layer covers the top 30 px of a list scrolled 20 px down; its reveal margin would take
  // a stop 40 px clear of its top, but the list cannot scroll its first two stops that far.
  ScrollHandle list;
  view = [&](Window&) {
    Element column = div().id("list").flex_col().flex_1().overflow_y_scroll().track_scroll(list).reveal_margin({40, 0, 0, 0});
    for (int i = 0; i < 6; ++i) column.child(div().id("s" + std::to_string(i)).h(20).no_shrink().tab_stop(0));
    return div()
        .relative()
        .size_full()
        .flex_row()
        .track_focus(root_focus)
        .child(div().id("before").w(20).h(20).no_shrink().margin({60, 0, 0, 0}).tab_stop(0))
        .child(std::move(column))
        .child(div().absolute().top(px(0)).left(px(0)).w(percent(100)).h(30).occluding());
  };
  frame();
  list.set_offset({0, -20});
  window.focus(root_focus);
  frame();
  ASSERT_EQ(window.bounds_of("s2")->y, 20);  // under the layer now
  EXPECT_EQ(walk(2), (std::vector<std::string>{"before", "s2"}));
  EXPECT_EQ(window.bounds_of("s2")->y, 40) << "s2 is not where it shows clear";
  EXPECT_EQ(walk(1, true), std::vector<std::string>{"before"}) << "s1 and s0 stay under the layer";
}

TEST_F(FocusWalkTest, TabRevealsAStopItsScrollersRevealMarginInsideTheEdges) {
  // 100 px of a 200 px list, 30 px margins: a stop ends 30 px inside an edge unless the list
  // ends there first; the 60 px stop fits only with 20 px margins.
  ScrollHandle list;
  view = [&](Window&) {
    Element column = div().id("list").flex_col().size_full().overflow_y_scroll().track_scroll(list).reveal_margin({30, 0, 30, 0});
    for (int i = 0; i < 8; ++i) column.child(div().id("s" + std::to_string(i)).h(i == 4 ? 60 : 20).no_shrink().tab_stop(0));
    return div().size_full().track_focus(root_focus).child(std::move(column));
  };
  frame();
  window.focus(root_focus);
  struct Step {
    const char* id;
    float offset;  // the list's, once the stop holds the focus
    float top;     // the stop's, in the window
  };
  const Step forward[] = {{"s0", 0, 0},    {"s1", 0, 20},   {"s2", 0, 40},     {"s3", -10, 50},
                          {"s4", -60, 20}, {"s5", -90, 50}, {"s6", -100, 60}, {"s7", -100, 80}};
  for (const Step& s : forward) {
    SCOPED_TRACE(s.id);
    ASSERT_EQ(walk(1), std::vector<std::string>{s.id});
    EXPECT_EQ(list.offset().y, s.offset);
    EXPECT_EQ(window.bounds_of(s.id)->y, s.top);
  }
  const Step backward[] = {{"s6", -100, 60}, {"s5", -100, 40}, {"s4", -60, 20}, {"s3", -30, 30}};
  for (const Step& s : backward) {
    SCOPED_TRACE(std::string("back to ") + s.id);
    ASSERT_EQ(walk(1, true), std::vector<std::string>{s.id});
    EXPECT_EQ(list.offset().y, s.offset);
    EXPECT_EQ(window.bounds_of(s.id)->y, s.top);
  }
}

// A layer that comes up over the focused stop takes the focus off it: to its own stop, else to
// the next stop clear of it; when the layer goes the stop gets the focus back.
TEST_F(FocusWalkTest, AnOccludingLayerThatComesOverTheFocusedStopMovesTheFocusOffIt) {
  struct Case {
    const char* what;
    bool layer_has_stop;
    float layer_top;  // the 30 px layer's top
    const char* focused_under_layer;
    const char* focused_after_it;
  } const cases[] = {
      {"over the stop, with a dismiss control", true, 0, "dismiss", "under"},
      {"over the stop, with no stop of its own", false, 0, "clear", "clear"},
      {"beside the stop", true, 50, "under", "under"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool layer_shown = false;
    view = [&](Window&) {
      Element layer = div().id("layer").absolute().top(px(c.layer_top)).left(px(0)).w(percent(100)).h(30).occluding();
      if (c.layer_has_stop) layer.child(div().id("dismiss").size(20).tab_stop(0));
      Element root = div()
                         .id("root")
                         .relative()
                         .size_full()
                         .flex_col()
                         .track_focus(root_focus)
                         .child(div().id("under").h(20).no_shrink().tab_stop(0))
                         .child(div().h(40).no_shrink())
                         .child(div().id("clear").h(20).no_shrink().tab_stop(0));
      if (layer_shown) root.child(std::move(layer));
      return root;
    };
    window.request_redraw();
    frame();
    window.focus(root_focus);
    ASSERT_EQ(walk(1), std::vector<std::string>{"under"});
    layer_shown = true;
    window.request_redraw();
    frame();
    EXPECT_EQ(focused_id(), c.focused_under_layer);
    layer_shown = false;
    window.request_redraw();
    frame();
    frame();
    EXPECT_EQ(focused_id(), c.focused_after_it);
  }
}

// A view that scrolls its list to an item (a row it moved) leaves it where Tab would: clear of
// the reveal margin, the margins giving way for an item too tall for them.
TEST_F(FocusWalkTest, AnItemScrolledToEndsInsideTheRevealMarginAsAStopReachedByTab) {
  ScrollHandle list;
  view = [&](Window&) {
    Element column = div().id("list").flex_col().size_full().overflow_y_scroll().track_scroll(list).reveal_margin({30, 0, 30, 0});
    for (int i = 0; i < 8; ++i) column.child(div().id("s" + std::to_string(i)).h(i == 4 ? 60 : 20).no_shrink());
    return div().size_full().child(std::move(column));
  };
  frame();
  struct Step {
    std::size_t item;
    float offset;
  };
  const Step steps[] = {{5, -90}, {3, -30}, {4, -60}, {0, 0}, {7, -100}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.item);
    list.scroll_to_item(s.item);
    frame();
    EXPECT_EQ(list.offset().y, s.offset);
  }
}

}  // namespace
}  // namespace tandor::ui::test
