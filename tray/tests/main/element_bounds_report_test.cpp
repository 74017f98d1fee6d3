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

// A file that does not exist reads as an empty string, so a missing report shows up as a failed
// comparison.
std::string read_report(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(ElementBoundsReport, ThePaintedFrameLandsInTheFileWithoutHiddenOrUnnamedElements) {
  tandor::testing::TempFolder folder;
  const auto file = folder.path() / "bounds.txt";
  window.resize({200, 100}, 1);
  report_element_bounds_after_each_layout(window, file);
  // A 40 px tall clipping box holds two 30 px rows: the second is half shown, a third not at all.
  view = [](ui::Window&) {
    return ui::div().id("root").size_full().flex_col().p(10).child(
        ui::div().flex_col().h(40).overflow_hidden().child(ui::div().id("row-1").h(30).w(50.5f).no_shrink().child(ui::text("Two\nlines")))
            .child(ui::div().h(5).no_shrink()).child(ui::div().id("row-2").h(30).w(50).no_shrink())
            .child(ui::div().id("row-3").h(30).w(50).no_shrink()));
  };
  // Registering the report writes nothing by itself; the file comes with the first frame.
  EXPECT_FALSE(std::filesystem::exists(file)) << "written before a frame was made";
  frame();
  const std::string report = read_report(file);
  // The padding of 10 puts row-1 at 10 10, and its width of 50.5 is reported as 51. The size of
  // the text is left open.
  ASSERT_EQ(report.find("root 0 0 200 100\nrow-1 10 10 51 30\n#text 10 10 "), 0u) << report;
  // The line break within the text becomes a space, which keeps one line per element. The box
  // spans 10 to 50 and row-2 starts at 10 + 30 + 5 = 45, so 5 of its 30 px are left. row-3 would
  // start at 75, outside the box, and has no line.
  EXPECT_TRUE(report.ends_with(" Two lines\nrow-2 10 45 50 5\n")) << report;
  // No partial file may remain beside the finished report.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
}

TEST_F(ElementBoundsReport, AFrameMovedOnlyByAnAnimationIsReportedToo) {
  tandor::testing::TempFolder folder;
  const auto file = folder.path() / "bounds.txt";
  report_element_bounds_after_each_layout(window, file);
  view = [](ui::Window&) {
    // The offset is (1 - t) × 18, so the box starts at 18 and ends at 0 when the 100 ms are over.
    return ui::div().id("root").size_full().child(ui::div().id("box").relative().w(20).h(20).animate(
        {"slide-in", 100ms, false, {}}, [](ui::Style& s, float t) { s.layout.inset.left = ui::px((1 - t) * 18); }));
  };
  frame();
  EXPECT_NE(read_report(file).find("box 18 0 20 20"), std::string::npos) << read_report(file);
  // Moves the test clock by the whole length of the animation, so t reaches 1 without real
  // waiting.
  clock.advance(100ms);
  (void)window.prepare_frame();  // the same tree, styled again
  EXPECT_NE(read_report(file).find("box 0 0 20 20"), std::string::npos) << read_report(file);
}

TEST_F(ElementBoundsReport, TheFocusedElementIsNamedRightAfterItsOwnLineAndFollowsTheFocus) {
  window.resize({200, 100}, 1);
  view = [](ui::Window&) {
    return ui::div().id("root").size_full().flex_row().child(ui::div().id("first").w(40).h(20).tab_stop(0))
        .child(ui::div().id("second").w(40).h(20).tab_stop(0));
  };
  frame();
  // Calls the report function directly, so no file is involved. Without a focused element there is
  // no "#focus" line at all.
  EXPECT_EQ(element_bounds_report(window.last_frame(), window.focused()).find("#focus"), std::string::npos)
      << "nothing holds the focus yet";
  // Nothing is focused at the start, so the first call reaches "first" and the next one "second".
  window.focus_next();
  window.focus_next();
  frame();
  const std::string report = element_bounds_report(window.last_frame(), window.focused());
  // The "#focus" line repeats the bounds of the focused element and adds its id, so a reader can
  // find it without looking at the line before.
  EXPECT_EQ(report, "root 0 0 200 100\nfirst 0 0 40 20\nsecond 40 0 40 20\n#focus 40 0 40 20 second\n");
}

}  // namespace
}  // namespace tandor::tray
