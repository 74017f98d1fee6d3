/*
 * Checks the window picker from thumbnail arithmetic up to capture on a private X server. The
 * picker tests fill a PickerSources, whose callbacks supply the window list, the thumbnails and
 * the display size, and pass it with a PickerState to clear_source_list, which starts a worker.
 * pump_until_idle then calls refresh_source_list until the worker is gone, after which the
 * collected targets, thumbnails or notice are compared. The red window test replaces only the
 * listing and keeps the real capture, while the last test runs the listing without the picker.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <fmt/format.h>
#include <thread>
#include <unistd.h>

#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/scoped_env.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/supervisor/source_picker.hpp"
#include "tray/src/supervisor/thumbnail_image.hpp"
#include "tray/src/supervisor/window_listing.hpp"
#include "tray/tests/supervisor/fake_engine.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

TEST(Thumbnails, SizeFitsTheBoxWithoutEnlarging) {
  struct Case {
    std::uint32_t w, h;
    ThumbnailSize expected;
  };
  for (auto c : {Case{1920, 1080, {320, 180}}, Case{1366, 768, {320, 179}}, Case{1280, 1024, {225, 180}},
                 Case{100, 50, {100, 50}}, Case{2000, 10, {320, 1}}, Case{4000, 1, {320, 1}},
                 Case{16384, 16384, {180, 180}}}) {
    EXPECT_EQ(thumbnail_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
}

TEST(Thumbnails, ResamplingKeepsAFlatColourAndItsByteOrder) {
  std::vector<std::uint8_t> pixels;
  // The three colour bytes all differ, so a swap of any two channels would show up in the
  // comparison below.
  for (int i = 0; i < 640 * 360; ++i) pixels.insert(pixels.end(), {10, 20, 230, 255});
  auto thumbnail = make_thumbnail(pixels.data(), 640, 360);
  ASSERT_EQ(thumbnail.width, 320u);
  ASSERT_EQ(thumbnail.height, 180u);
  for (std::size_t i = 0; i < thumbnail.bgra.size(); i += 4) {
    ASSERT_EQ((std::vector<std::uint8_t>(thumbnail.bgra.begin() + i, thumbnail.bgra.begin() + i + 4)),
              (std::vector<std::uint8_t>{10, 20, 230, 255}))
        << "pixel " << i / 4;
  }
  // Half black, half white across: the middle of each half stays pure.
  pixels.clear();
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 1000; ++x) {
      // The edge at source column 500 lands on output column 160, because 1000 columns shrink to
      // 320.
      const std::uint8_t v = x < 500 ? 0 : 255;
      pixels.insert(pixels.end(), {v, v, v, 255});
    }
  }
  auto halves = make_thumbnail(pixels.data(), 1000, 10);
  ASSERT_EQ(halves.width, 320u);
  // Indexes count bytes in the first row, four to a pixel. Output columns 80 and 240 correspond to
  // source columns 250 and 750, far enough from the edge that no blending reaches them.
  EXPECT_EQ(halves.bgra[80 * 4], 0);
  EXPECT_EQ(halves.bgra[240 * 4], 255);
}

TEST(Thumbnails, ImageOnlyFromAWholeBuffer) {
  // A 2x2 image needs 2 * 2 * 4 = 16 bytes, so a buffer one byte short yields no image.
  EXPECT_FALSE(window_thumbnail_image(2, 2, std::vector<std::uint8_t>(15)));
  auto image = window_thumbnail_image(2, 2, {1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 9, 8, 7, 255});
  ASSERT_TRUE(image);
  // The last pixel is stored as blue 9, green 8, red 7, while qRgb takes red first.
  EXPECT_EQ((*image)->pixel(1, 1), qRgb(7, 8, 9));
}

// Only the listing varies between tests. Both thumbnail callbacks return nothing, and the display
// is reported as 800 by 600, the size expected later on the whole-display entry.
PickerSources fake_sources(std::function<Result<std::vector<WindowTarget>>(const std::atomic<bool>&)> list) {
  return {std::move(list), [](std::int64_t) { return std::optional<WindowThumbnail>{}; },
          [] { return std::optional<WindowThumbnail>{}; }, [] { return ThumbnailSize{800, 600}; }};
}

// Plays the part of the tray's periodic refresh. A pending refresh keeps the loop going even when
// no worker is held, so a restart is followed to its end. The loop has no deadline, so the list
// callback must return. Refreshes that changed nothing are skipped, which lets the caller see the
// last one that carried news.
PickerRefresh pump_until_idle(PickerState& state, const PickerSources& sources) {
  PickerRefresh last;
  while (state.picker_worker || state.picker_refresh_pending) {
    auto refresh = refresh_source_list(state, sources);
    if (refresh.changed) last = refresh;
    std::this_thread::sleep_for(2ms);
  }
  return last;
}

TEST(SourcePicker, OwnProgramsLeaveAndTheWholeDisplayComesFirst) {
  // Programs are dropped by process name, whatever the case, and a name that merely starts with
  // "tandor" goes too: of the four windows here only "Game" is left.
  auto sources = fake_sources([](const std::atomic<bool>&) -> Result<std::vector<WindowTarget>> {
    return std::vector<WindowTarget>{{1, "a", "TANDOR.exe", 10, 10}, {2, "b", "tandor-tray", 10, 10},
                                     {3, "Game", "game", 10, 10}, {4, "c", "Tandorian", 10, 10}};
  });
  PickerState state;
  auto first = clear_source_list(state, sources);
  EXPECT_TRUE(state.picker_loading);
  EXPECT_TRUE(state.picker_worker);
  pump_until_idle(state, sources);
  ASSERT_EQ(state.source_targets.size(), 2u);
  // The whole display is added by the picker, not by the listing, and is recognised by window id
  // 0.
  EXPECT_EQ(state.source_targets[0], (WindowTarget{0, "Entire screen", "Desktop", 800, 600}));
  EXPECT_EQ(state.source_targets[1].title, "Game");
  EXPECT_FALSE(state.picker_loading);
  (void)first;
}

TEST(SourcePicker, ListingFailureBecomesAnErrorNotice) {
  auto sources = fake_sources([](const std::atomic<bool>&) -> Result<std::vector<WindowTarget>> {
    return fail(Error("window enumeration timed out").context("outer context"));
  });
  PickerState state;
  clear_source_list(state, sources);
  auto refresh = pump_until_idle(state, sources);
  // The notice shows the outermost context, not the inner cause about the timeout.
  EXPECT_EQ(refresh.error_notice, "outer context");
  EXPECT_FALSE(state.picker_loading);
  // After a failed listing not even the whole-display entry is offered.
  EXPECT_TRUE(state.source_targets.empty());
}

TEST(SourcePicker, RefreshDropsTheFirstWorkersResults) {
  // Declared before the state and captured by reference, because the worker thread still uses it
  // while the test goes on.
  std::atomic<int> calls{0};
  auto sources = fake_sources([&](const std::atomic<bool>& cancel) -> Result<std::vector<WindowTarget>> {
    const int call = ++calls;
    // The first call holds its worker until cancellation and then still returns a window, so the
    // test proves that a late success is discarded rather than that none arrives.
    if (call == 1) {
      while (!cancel) std::this_thread::sleep_for(1ms);
      return std::vector<WindowTarget>{{7, "stale", "old", 1, 1}};
    }
    return std::vector<WindowTarget>{{8, "fresh", "new", 1, 1}};
  });
  PickerState state;
  clear_source_list(state, sources);
  while (calls == 0) std::this_thread::sleep_for(1ms);
  clear_source_list(state, sources);  // the first worker is stopped; at most one runs
  // The state still holds the first worker, now marked as stopping; the fresh listing has to wait
  // until that one is finished.
  EXPECT_TRUE(state.picker_worker && state.picker_worker->stop_requested_at);
  pump_until_idle(state, sources);
  ASSERT_EQ(state.source_targets.size(), 2u);
  EXPECT_EQ(state.source_targets[1].title, "fresh");
  // One call for each clear: the restart is neither lost nor repeated.
  EXPECT_EQ(calls, 2);
}

// The real capture path: a red window on a private X server, listed by a fake engine.
TEST(SourcePicker, ShowsARedWindowsThumbnail) {
  x11::testing::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "no Xvfb";
  tandor::testing::ScopedEnv env;
  // engine_picker_sources takes no display argument, so the environment has to lead the capture to
  // the private server.
  env.set("DISPLAY", xvfb.display().c_str());
  auto connection = x11::Connection::open(xvfb.display());
  ASSERT_TRUE(connection);
  const auto window = x11::testing::create_window(*connection, {.x = 0, .y = 0, .width = 640, .height = 360});
  x11::testing::paint_window(*connection, window, 0xff0000);
  // Another window over half of it: the capture still sees the red window's own pixels.
  const auto cover = x11::testing::create_window(*connection, {.x = 320, .y = 0, .width = 640, .height = 360});
  x11::testing::paint_window(*connection, cover, 0x0000ff);

  // The fake engine is a shell line printing JSON with the real window id, so the picker captures
  // a window that exists. Doubled braces are fmt's escape for single ones.
  tray::testing::FakeEngine engine(fmt::format(
      R"(echo '[{{"hwnd":{},"pid":1,"title":"Red","process":"red","width":640,"height":360}}]')", window));
  auto command = engine_command_for(engine.client(), RuntimeSearch{});
  ASSERT_TRUE(command);
  PickerSources sources = engine_picker_sources();
  // Size and thumbnails stay real; only the listing goes through the fake engine.
  sources.list = [&](const std::atomic<bool>& cancel) { return list_capture_windows_with(*command, cancel); };

  PickerState state;
  clear_source_list(state, sources);
  pump_until_idle(state, sources);
  ASSERT_EQ(state.source_targets.size(), 2u);
  EXPECT_EQ(state.source_targets[0].width, 1920);
  ASSERT_TRUE(state.source_thumbnails.contains(0)) << "the whole display";
  EXPECT_EQ(state.source_thumbnails[0]->size(), QSize(320, 180));
  // The 1920 pixel wide display is reduced six times, so (20, 20) shows about (120, 120), left of
  // the cover that starts at x = 320.
  EXPECT_EQ(state.source_thumbnails[0]->pixel(20, 20), qRgb(255, 0, 0)) << "the display shows the uncovered part";
  ASSERT_TRUE(state.source_thumbnails.contains(static_cast<std::int64_t>(window)));
  const auto& red = state.source_thumbnails[static_cast<std::int64_t>(window)];
  EXPECT_EQ(red->size(), QSize(320, 180));
  // The window is halved, so (300, 170) stands for (600, 340), which lies under the blue cover.
  // Red there shows that the window's own pixels were read and not the screen's.
  for (QPoint at : {QPoint(10, 10), QPoint(160, 90), QPoint(300, 170)}) {
    EXPECT_EQ(red->pixel(at), qRgb(255, 0, 0)) << at.x() << "," << at.y();
  }
}

TEST(WindowListing, TheRealEngineListsATitledWindow) {
  const char* bin = std::getenv("TANDOR_BIN_DIR");
  if (bin == nullptr) GTEST_SKIP() << "run through ctest";
  x11::testing::Xvfb xvfb;
  if (!xvfb.running()) GTEST_SKIP() << "no Xvfb";
  tandor::testing::ScopedEnv env;
  env.set("DISPLAY", xvfb.display().c_str());
  auto connection = x11::Connection::open(xvfb.display());
  ASSERT_TRUE(connection);
  // The window claims this test's own pid, so it belongs to a process that is alive during the
  // listing.
  const auto window = x11::testing::create_window(
      *connection, {.width = 640, .height = 360, .net_wm_name = "Game", .pid = static_cast<std::uint32_t>(::getpid())});
  auto command = engine_command_for(std::filesystem::path(bin) / "tandor-tray", RuntimeSearch{});
  ASSERT_TRUE(command);
  std::atomic<bool> cancel{false};
  auto listed = list_capture_windows_with(*command, cancel);
  ASSERT_TRUE(listed) << listed.error().full();
  // Exactly one entry: the display is private, so no window of the developer's desktop can appear.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].hwnd, static_cast<std::int64_t>(window));
  EXPECT_EQ((*listed)[0].title, "Game");
  EXPECT_EQ((*listed)[0].width, 640);
  EXPECT_EQ((*listed)[0].height, 360);
}

}  // namespace
}  // namespace tandor::tray
