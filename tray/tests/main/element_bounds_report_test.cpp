// The element bounds a window-system test reads to find what to click.

#include "tray/src/main/element_bounds_report.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/ui/tests/ui_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

class ElementBoundsReport : public ui::test::UiFixture {};

TEST_F(ElementBoundsReport, ThePaintedFrameLandsInTheFileWithoutHiddenOrUnnamedElements) {
  tandor::testing::TempFolder folder;
  const auto file = folder.path() / "bounds.txt";
  window.resize({200, 100}, 1);
  // A 40 px tall clipping box holds two 30 px rows: the second is half shown, a third not at all.
  view = [&file](ui::Window& w) {
    report_element_bounds_after_frame(w, file);
    return ui::div().id("root").size_full().flex_col().p(10).child(
        ui::div().flex_col().h(40).overflow_hidden().child(ui::div().id("row-1").h(30).w(50.5f).no_shrink().child(ui::text("Two\nlines")))
            .child(ui::div().h(5).no_shrink()).child(ui::div().id("row-2").h(30).w(50).no_shrink())
            .child(ui::div().id("row-3").h(30).w(50).no_shrink()));
  };
  frame();
  EXPECT_FALSE(std::filesystem::exists(file)) << "written before the frame was painted";
  window.run_timers();
  std::ifstream in(file);
  const std::string report{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(report.find("root 0 0 200 100\nrow-1 10 10 51 30\n#text 10 10 "), 0u) << report;
  EXPECT_TRUE(report.ends_with(" Two lines\nrow-2 10 45 50 5\n")) << report;
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
}

TEST_F(ElementBoundsReport, TheFocusedElementIsNamedRightAfterItsOwnLineAndFollowsTheFocus) {
  window.resize({200, 100}, 1);
  view = [](ui::Window&) {
    return ui::div().id("root").size_full().flex_row().child(ui::div().id("first").w(40).h(20).tab_stop(0))
        .child(ui::div().id("second").w(40).h(20).tab_stop(0));
  };
  frame();
  EXPECT_EQ(element_bounds_report(window.last_frame(), window.focused()).find("#focus"), std::string::npos)
      << "nothing holds the focus yet";
  window.focus_next();
  window.focus_next();
  frame();
  const std::string report = element_bounds_report(window.last_frame(), window.focused());
  EXPECT_EQ(report, "root 0 0 200 100\nfirst 0 0 40 20\nsecond 40 0 40 20\n#focus 40 0 40 20 second\n");
}

}  // namespace
}  // namespace tandor::tray
