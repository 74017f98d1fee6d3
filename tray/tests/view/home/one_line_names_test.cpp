// Names that do not fit stay on one line ending in "…" wherever Home shows one, and the box
// around them keeps its height and its controls their place.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/tests/lines_shown.hpp"
#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/src/view/home/friend_row.hpp"
#include "tray/tests/view/home/home_fixture.hpp"

namespace tandor::tray {
namespace {

// These tests put a friend's name on each Home surface that shows one, once short and once hard to
// fit, and compare the two drawings. A table of places gives each a way to show the name and the
// ids to measure. For every place the short name sets the baseline, then each hard name must take
// one line, end in an ellipsis if cut, keep the box height and leave the controls where they were.
// The drag preview is drawn in a window of its own, the rest in the fixture's window.
const std::string kEllipsis = "\u2026";
const std::string kJoiner = "\u200D";

class OneLineNamesTest : public HomeFixture {
 protected:
  // What the chip window draws. Its render callback reads this field on every frame, so assigning
  // a new drag is enough to change the preview.
  FriendDrag chip_drag;
  ui::Window chip{host, clock, [this](ui::Window& w) { return ui::div().size_full().child(render_friend_drag_preview(chip_drag, w)); }};
};

TEST_F(OneLineNamesTest, EveryPlaceCutsALongNameToOneLineAndKeepsItsControlsWhereTheyWere) {
  struct Place {
    const char* what;
    // Puts the name into a freshly made model, or into the drag for the chip.
    std::function<void(const std::string& name)> show;
    std::string text_id;  // the element that shows the name
    std::string box_id;   // keeps its height
    std::vector<std::string> controls;  // keep their place, right of the name
    // Selects which of the two windows the frame and bounds are read from.
    bool in_chip = false;
  };
  const Place places[] = {
      {"request row beside Decline and Accept",
       [this](const std::string& name) {
         model->home_tab = HomeTab::Requests;
         model->friends_state.friend_lists.incoming = {Contact{"3001", name, std::nullopt, "4"}};
       },
       "request-name-3001", "request-entry-3001", {"request-3001-Decline", "request-3001-Accept"}},
      {"friend row beside Join",
       [this](const std::string& name) {
         model->friends_state.friends = {Friend{"2001", name, std::nullopt}, Friend{"2002", "Bo", std::nullopt}};
         model->friends_state.presence_by_id["2001"] = presence::Live{"ABC-234"};
       },
       "friend-name-2001", "friend-row-2001", {"join-friend-2001", "friend-row-more-2001"}},
      {"suggestion card",
       [this](const std::string& name) {
         add_friends(1);
         model->friends_state.people_seen = {Friend{"4001", name, std::nullopt}};
       },
       "suggestion-name", "friend-suggestion", {"keep-friend", "dismiss-friend"}},
      {"drag chip", [this](const std::string& name) { chip_drag = FriendDrag{"1000", "2000", name}; },
       "friend-drag-name", "friend-drag-preview", {}, true},
      {"menu header",
       [this](const std::string& name) {
         model->friends_state.friends = {Friend{"2001", name, std::nullopt}, Friend{"2002", "Bo", std::nullopt}};
         open_friend_menu(model->friend_menu, model->friends_state.friends[0], 20, 20, window);
       },
       "friend-menu-name", "friend-context-menu", {}},
      {"presence error card",
       [this](const std::string& name) {
         add_friends(1);
         model->presence.error = "the relay closed the connection before it told the presence of " + name;
       },
       "presence-error-text", "presence-notice", {}},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    ui::Window& shown = place.in_chip ? chip : window;
    struct Drawn {
      std::vector<std::string> lines;
      ui::Rect box, text;
      std::vector<ui::Rect> controls;
    };
    // Starts from a fresh model each time, so nothing left by the previous name or place can shape
    // the measurements.
    auto draw = [&](const std::string& name) {
      fresh_model();
      place.show(name);
      settle();
      (void)chip.render();
      Drawn d;
      d.lines = ui::test::lines_shown(shown.last_frame(), place.text_id);
      const auto box = shown.bounds_of(place.box_id);
      const auto text = shown.bounds_of(place.text_id);
      // A missing box or text is reported here without ending the test, which is why the copies
      // below are guarded.
      EXPECT_TRUE(box && text) << place.box_id << " / " << place.text_id;
      if (box && text) {
        d.box = *box;
        d.text = *text;
      }
      for (const std::string& id : place.controls) d.controls.push_back(shown.bounds_of(id).value_or(ui::Rect{}));
      return d;
    };
    const Drawn short_name = draw("Ana");
    // The short name's measurements are the baseline for all that follows, so the place is
    // abandoned if even "Ana" does not take one line.
    ASSERT_EQ(short_name.lines.size(), 1u);
    for (const std::string& name : hard_names()) {
      SCOPED_TRACE(name);
      const Drawn d = draw(name);
      // The error card shows the name at the end of a sentence, so there the whole sentence is
      // what may be cut.
      const std::string whole = place.text_id == "presence-error-text" ? "the relay closed the connection before it told the presence of " + name : name;
      EXPECT_EQ(d.lines.size(), 1u) << "wrapped";
      // Also keeps the index below valid when no line was drawn at all.
      if (d.lines.size() != 1) continue;
      const std::string& line = d.lines[0];
      if (line != whole) {
        EXPECT_TRUE(line.ends_with(kEllipsis)) << "cut without an ellipsis: " << line;
        // A joining script keeps its letter's joined form before the "…" with a zero-width joiner.
        std::string kept = line.substr(0, line.size() - kEllipsis.size());
        // The joiner is not part of the name at that point, so it is dropped before checking that
        // what remains is a prefix.
        if (kept.ends_with(kJoiner)) kept.resize(kept.size() - kJoiner.size());
        EXPECT_TRUE(whole.starts_with(kept)) << line;
      }
      // Proves that cutting really happens: without it, a place wide enough for every name would
      // pass untested.
      if (name == hard_names()[0] || name == hard_names()[1]) {
        EXPECT_NE(line, whole) << "32 Latin letters fit nowhere here";
      }
      EXPECT_EQ(d.box.height, short_name.box.height);
      EXPECT_LE(d.text.right(), d.box.right());
      for (std::size_t i = 0; i < d.controls.size(); ++i) {
        EXPECT_EQ(d.controls[i], short_name.controls[i]) << place.controls[i] << " moved";
        // The name has to end before each control starts, so it may neither push a control nor run
        // beneath it.
        EXPECT_LE(d.text.right(), d.controls[i].x);
      }
    }
  }
}

}  // namespace
}  // namespace tandor::tray
