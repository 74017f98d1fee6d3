// The worker's building blocks on real GStreamer objects: what the probes record per phase, the
// bounded bus reader, and stopping a worker process.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "engine/src/encoder_characterization/characterization_bus.hpp"
#include "engine/src/encoder_characterization/characterize_command.hpp"
#include "engine/src/encoder_characterization/stage_progress.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "tests/support/run_process.hpp"

namespace tandor::engine::encoder_characterization {
namespace {

using namespace std::chrono_literals;

// Exercises the parts a characterization is built from, each without a real encoding run. Buffers
// with made-up times go through the stage recorder, hand-made messages go through a standalone
// bus, and small shell programs take the place of workers. The last tests follow a worker's end up
// to the command's result: how it exits, is killed or runs too long decides whether the whole
// command passes.
TEST(StageProgress, RecordsGapsKeyframesAndBurstsPerPhase) {
  StageProgress progress;
  const auto start = Clock::now();
  // Times are offsets from one start point, so the expected figures are exact and do not depend on
  // how fast the test runs.
  auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
  record_stage_buffer(progress, start, at(100), 1000, true);
  record_stage_buffer(progress, start, at(150), 10, false);
  // The phase opens at 200 ms, after two buffers. Their frames and bytes must stay out of the
  // phase, but the keyframe at 100 ms still counts as the previous one when the next keyframe is
  // checked for a burst.
  StageBaseline baseline = begin_phase(progress, 200);
  record_stage_buffer(progress, start, at(260), 20, false);
  record_stage_buffer(progress, start, at(300), 900, true);   // 200 ms after the last keyframe: a burst
  record_stage_buffer(progress, start, at(900), 800, true);   // 600 ms later: none
  KeyframeStats stats = snapshot_phase_stats(progress, baseline, 1000);
  // Traced from the three buffers in the phase: 20 + 900 + 800 = 1720 bytes; the first keyframe
  // comes at 300 - 200 = 100 ms; the longest gap is 900 - 300 = 600 ms; silence is 1000 - 900 =
  // 100 ms up to the snapshot.
  EXPECT_EQ(stats, (KeyframeStats{.frames = 3, .bytes = 1720, .keyframes = 2, .keyframe_bursts = 1,
                                  .first_keyframe_after_phase_start_ms = 100, .max_gap_ms = 600, .silent_ms = 100}));

  StageProgress silent;
  KeyframeStats nothing = snapshot_phase_stats(silent, begin_phase(silent, 500), 3500);
  // With no buffer ever seen, silence is counted from the start of the clock and not from the
  // phase: 3500 ms, not 3500 - 500 = 3000.
  EXPECT_EQ(nothing.silent_ms, 3500u);
  EXPECT_EQ(nothing.first_keyframe_after_phase_start_ms, std::nullopt);
}

// Only describes a change; the element itself stays in its state. gst_bus_post takes ownership of
// the message, so callers pass the result straight in and release nothing.
GstMessage* state_change(GstElement* source) {
  return gst_message_new_state_changed(GST_OBJECT(source), GST_STATE_NULL, GST_STATE_READY, GST_STATE_VOID_PENDING);
}

TEST(CharacterizationBus, CountsStateChangesAndStopsAtEndOfStream) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  // A new GStreamer element carries a floating reference. gst_object_ref_sink turns it into an
  // owned one before the smart pointer takes it; the bus further down is not floating and needs no
  // such step.
  auto pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("bitrate-characterization"))));
  auto encoder = adopt(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("identity", "characterize-encoder"))));
  auto other = adopt(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("identity", "something-else"))));
  // A bus of its own, not the pipeline's, so it holds nothing but the messages posted here.
  auto bus = adopt(gst_bus_new());

  // A deadline already past still drains what is queued.
  gst_bus_post(bus.get(), state_change(pipeline.get()));
  gst_bus_post(bus.get(), state_change(encoder.get()));
  gst_bus_post(bus.get(), state_change(encoder.get()));
  gst_bus_post(bus.get(), state_change(other.get()));
  auto counted = pop_characterization_bus(bus.get(), std::chrono::steady_clock::now() - 1s, pipeline.get(), encoder.get());
  ASSERT_TRUE(counted);
  // One change for the pipeline and two for the encoder; the fourth message, from an unrelated
  // element, is in neither count.
  EXPECT_EQ(*counted, (StateChangeCounts{1, 2}));

  gst_bus_post(bus.get(), state_change(pipeline.get()));
  gst_bus_post(bus.get(), gst_message_new_eos(GST_OBJECT(pipeline.get())));
  auto ended = pop_characterization_bus(bus.get(), std::chrono::steady_clock::now() + 5s, pipeline.get(), encoder.get());
  // End of stream turns the whole call into an error, even though a state change was read just
  // before it.
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "pipeline reached EOS during characterization");

  GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "encoder broke");
  gst_bus_post(bus.get(), gst_message_new_error(GST_OBJECT(encoder.get()), error, nullptr));
  // The message holds its own copy of the error, so this one must be freed here.
  g_error_free(error);
  auto failed = pop_characterization_bus(bus.get(), std::chrono::steady_clock::now() + 5s, pipeline.get(), encoder.get());
  ASSERT_FALSE(failed);
  // The parentheses hold the debug text, which is empty because the message was made with none.
  EXPECT_EQ(failed.error().message(), "encoder broke ()");
}

TEST(CharacterizationWorker, IsStoppedAndReaped) {
  const pid_t running = tandor::testing::spawn_unwaited({"/bin/sleep", "30"});
  ASSERT_GT(running, 0);
  EXPECT_TRUE(wait_for_characterization_worker(running, "x265enc"));
  // waitpid returns -1 because this process no longer has such a child; 0 would mean that it was
  // still running.
  EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), -1);  // already reaped

  const pid_t exited = tandor::testing::spawn_unwaited({"/bin/true"});
  ASSERT_GT(exited, 0);
  siginfo_t info{};
  // Waits for the exit but leaves the process unreaped, so the call below is sure to meet a worker
  // that has already ended. Without this, the outcome would depend on timing.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(exited), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  EXPECT_TRUE(wait_for_characterization_worker(exited, "x264enc"));
}

// Stands in for the worker: each encoder's "worker" is the shell command given for it.
WorkerCommand shell_workers(std::map<std::string, std::string> scripts) {
  // The map moves into the returned function, which can then outlive this call. at() throws for an
  // encoder with no script, so a test that reaches an encoder it did not plan for cannot pass
  // unnoticed.
  return [scripts = std::move(scripts)](std::string_view encoder) {
    return std::vector<std::string>{"/bin/sh", "-c", scripts.at(std::string(encoder))};
  };
}

TEST(CharacterizeBitrate, PassesOnlyWhenEveryWorkerPasses) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  EXPECT_TRUE(run_characterize_bitrate(std::nullopt, shell_workers({{"x265enc", "exit 0"}, {"x264enc", "exit 0"}})));

  const std::string not_safe =
      "live bitrate mutation is not safe across the available H.265 and H.264 encoders; host budgeting remains "
      "disabled";
  auto one_fails = run_characterize_bitrate(std::nullopt, shell_workers({{"x265enc", "exit 0"}, {"x264enc", "exit 1"}}));
  ASSERT_FALSE(one_fails);
  EXPECT_EQ(one_fails.error().message(), not_safe);
  // The shell kills itself with a signal and so leaves no exit code; that must count as a failure,
  // not as a zero.
  auto killed = run_characterize_bitrate("x264enc", shell_workers({{"x264enc", "kill -9 $$"}}));
  ASSERT_FALSE(killed);

  // A worker past its limit is stopped; the next encoder is still tested.
  std::string marks = ::testing::TempDir() + "/characterized";
  // A mark left by an earlier run would make the check at the end succeed even if the second
  // worker never started.
  std::remove(marks.c_str());
  // exec replaces the shell with sleep, so the process that is stopped is the sleeping one and no
  // child is left behind. The hanging encoder is the one tried first, which is what lets the mark
  // show that the run went on.
  auto hung = run_characterize_bitrate(
      std::nullopt, shell_workers({{"x265enc", "exec sleep 30"}, {"x264enc", "touch '" + marks + "'"}}),
      WorkerLimits{.run = 200ms});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), not_safe);
  EXPECT_EQ(::access(marks.c_str(), F_OK), 0);

  // The script map is empty, so the name has to be refused before a worker command is asked for.
  // Case matters in the match.
  auto unsupported = run_characterize_bitrate("X265ENC", shell_workers({}));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message(), "unsupported characterization encoder 'X265ENC' (expected x265enc or x264enc)");
}

}  // namespace
}  // namespace tandor::engine::encoder_characterization
