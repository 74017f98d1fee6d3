/*
 * Runs the media monitor against a real webrtcbin and reads back the log lines it writes under a
 * role name. The fixture owns a playing pipeline with the element. Each test starts a monitor with
 * its own role, tick period and check, waits for events through the media log helpers, and ends
 * the monitor by dropping its handle or by taking the element away. The last test adds a real
 * window on a virtual X server and holds a lock the window thread needs, so that the check turns
 * false and then true again.
 */
#include "engine/src/media_diagnostics/media_monitor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/json/writer.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/viewer/window/playback_window.hpp"
#include "engine/tests/support/media_log.hpp"
#include "platform/x11/tests/xvfb.hpp"

namespace tandor::engine {
namespace {

using namespace std::chrono_literals;

// An idle webrtcbin in a playing pipeline: it answers "get-stats" without any network, and
// without a STUN server it never reaches out.
class IdleWebRtcBin : public ::testing::Test {
 protected:
  void SetUp() override {
    pipeline_ = adopt(gst_pipeline_new("monitor-test"));
    webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
    ASSERT_NE(webrtcbin_, nullptr) << "webrtcbin is not installed";
    ASSERT_TRUE(gst_bin_add(GST_BIN(pipeline_.get()), webrtcbin_));
    // Only an outright failure counts here. An asynchronous state change is accepted, so the
    // element may still be on its way to PLAYING when the test body begins.
    ASSERT_NE(gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }
  void TearDown() override {
    // An element has to be in the NULL state before its last reference goes. The pointer is empty
    // when the test dropped the pipeline itself, as MonitorEndsOnceTheElementIsGone does.
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  }

  GstPtr<GstElement> pipeline_;
  GstElement* webrtcbin_ = nullptr;  // owned by the pipeline
};

TEST_F(IdleWebRtcBin, MonitorWritesProgressAndStatisticsEveryTick) {
  auto counters = new_media_progress_counters(true);
  // Only the buffer count is set. The arrival time and the PTS keep 0, which means none and comes
  // out as null in the payload below.
  counters->stage(MediaStage::Parsed).buffers = 5;
  counters->keyframes = 1;
  // Declared before the monitor, so a failed assertion that leaves the test early destroys the
  // handle first, while the counter its check refers to is still alive.
  std::atomic<int> checks{0};
  auto monitor = start_media_monitor(webrtcbin_, "monitor-tick", counters, [&] {
    ++checks;
    return true;
  }, MediaMonitorOptions{.tick_period = 50ms});
  ASSERT_TRUE(monitor.has_value());

  json::Value progress = testing::wait_for_media_event("monitor-tick", "media-progress");
  ASSERT_FALSE(progress.is_null());
  const json::Value& payload = *progress.find("payload");
  EXPECT_TRUE(payload.find("ui_responsive")->as_bool());
  EXPECT_EQ(json::to_json(*payload.find("progress")->find("parsed")),
            R"({"buffers":5,"bytes":0,"silent_ms":null,"pts_ms":null})");
  EXPECT_EQ(payload.find("progress")->find("keyframes")->as_unsigned(), 1u);

  json::Value stats = testing::wait_for_media_event("monitor-tick", "webrtc-stats");
  ASSERT_FALSE(stats.is_null());
  EXPECT_TRUE(stats.find("payload")->is_object());
  // Nothing has been negotiated, so there is no selected pair to report.
  json::Value route = testing::wait_for_media_event("monitor-tick", "ice-route");
  ASSERT_FALSE(route.is_null());
  EXPECT_EQ(json::to_json(*route.find("payload")), R"({"selected":false})");

  // Answered requests let the following ticks ask again.
  auto stats_lines = [] {
    int n = 0;
    for (const auto& line : testing::media_log_lines("monitor-tick")) n += line.find("event")->as_string() == "webrtc-stats";
    return n;
  };
  // Three lines prove that the request repeats. The loop ends at the third line or at the
  // deadline, and the check after it tells which.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (stats_lines() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_GE(stats_lines(), 3);

  monitor.reset();
  // Read after the reset. A thread that still ran would fit about three 50 ms ticks into the wait
  // below and raise the count.
  int checks_after_stop = checks.load();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(checks.load(), checks_after_stop) << "the thread kept ticking after the handle was dropped";
}

TEST_F(IdleWebRtcBin, MonitorWithoutCountersOnlyRequestsStatistics) {
  auto monitor = start_media_monitor(webrtcbin_, "monitor-bare", nullptr, {}, MediaMonitorOptions{.tick_period = 20ms});
  ASSERT_TRUE(monitor.has_value());
  // This line shows that the monitor has ticked and got an answer, so the missing progress lines
  // below are not just a matter of asking too early.
  ASSERT_FALSE(testing::wait_for_media_event("monitor-bare", "ice-route").is_null());
  monitor.reset();
  for (const auto& event : testing::media_events_before_marker("monitor-bare")) EXPECT_NE(event, "media-progress");
}

TEST_F(IdleWebRtcBin, DroppingTheHandleEndsAWaitingMonitorAtOnce) {
  auto monitor = start_media_monitor(webrtcbin_, "monitor-idle", new_media_progress_counters(true), {},
                                     MediaMonitorOptions{.tick_period = 60s});
  ASSERT_TRUE(monitor.has_value());
  // Gives the thread time to enter its wait. The next tick is then up to 60 s away, so the reset
  // can only return within 500 ms if it cuts the wait short.
  std::this_thread::sleep_for(20ms);
  auto before = std::chrono::steady_clock::now();
  monitor.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

TEST_F(IdleWebRtcBin, MonitorEndsOnceTheElementIsGone) {
  std::atomic<int> checks{0};
  auto monitor = start_media_monitor(webrtcbin_, "monitor-orphan", new_media_progress_counters(true), [&] {
    ++checks;
    return false;
  }, MediaMonitorOptions{.tick_period = 20ms});
  ASSERT_TRUE(monitor.has_value());
  json::Value progress = testing::wait_for_media_event("monitor-orphan", "media-progress");
  ASSERT_FALSE(progress.is_null());
  EXPECT_FALSE(progress.find("payload")->find("ui_responsive")->as_bool());

  // The test gives up the pipeline but keeps the monitor's handle, so the monitor has to notice by
  // itself. webrtcbin_ must not be used from here on, because the pipeline owned it.
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  pipeline_.reset();
  std::this_thread::sleep_for(100ms);  // several ticks
  // The pause before this lets a tick already under way finish. The second pause has room for
  // about five more ticks, none of which may run the check.
  int settled = checks.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(checks.load(), settled) << "the monitor still ticks without its element";
}

// Whether the last progress line of `role` came to say `responsive`, within 5 s.
bool last_progress_says(std::string_view role, bool responsive) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each progress line overwrites the one before, so only the newest counts. Without any such
    // line the value stays empty, which equals neither true nor false, and the loop goes on
    // waiting.
    std::optional<bool> last;
    for (const auto& line : testing::media_log_lines(role)) {
      if (line.find("event")->as_string() == "media-progress") {
        last = line.find("payload")->find("ui_responsive")->as_bool();
      }
    }
    if (last == responsive) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The monitor with the window check the watch session gives it, on a real viewer window whose
// thread is made to hang: it waits for the stage lock the test holds while it handles a stage
// change.
TEST_F(IdleWebRtcBin, MonitorReportsAWindowThreadThatHangsOrIsNotThereYet) {
  // Declared first, so the X server outlives the window and the monitor created below.
  x11::testing::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);

  viewer::ViewerWindowRecord before_any_window;
  EXPECT_FALSE(viewer::window_responsive(before_any_window));

  auto window = viewer::start_playback_window("tandor - viewer", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();
  const viewer::PlaybackWindowHandles handles = window->handles();
  auto monitor = start_media_monitor(webrtcbin_, "monitor-window", new_media_progress_counters(true),
                                     [record = handles.window_record] { return viewer::window_responsive(*record); },
                                     MediaMonitorOptions{.tick_period = 50ms});
  ASSERT_TRUE(monitor.has_value());
  EXPECT_TRUE(last_progress_says("monitor-window", true));
  {
    std::unique_lock stage_lock(handles.stage_state->mutex);
    {
      // The inner scope gives the record's lock back before the checks, so only the stage lock is
      // held when the window is asked whether it answers.
      std::lock_guard lock(handles.window_record->mutex);
      ASSERT_TRUE(handles.window_record->deliver);
      handles.window_record->deliver(viewer::WindowMessage::StageChanged, false);
    }
    EXPECT_FALSE(viewer::window_responsive(*handles.window_record));
    // Earlier lines of this role say true, so this needs a tick that ran after the thread began to
    // hang.
    EXPECT_TRUE(last_progress_says("monitor-window", false));
  }
  EXPECT_TRUE(last_progress_says("monitor-window", true)) << "the thread answers again once the lock is free";
  monitor.reset();
}

}  // namespace
}  // namespace tandor::engine
