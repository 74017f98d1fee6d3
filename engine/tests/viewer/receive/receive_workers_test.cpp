/*
 * Checks the record that tracks which kinds are being received, and the worker threads it keeps. A
 * claim opens a build; committing it hands over a worker and keeps the kind taken, while releasing
 * or dropping it frees the kind. Joining refuses new claims, waits for the open ones up to a
 * deadline, and then stops the committed workers. The audio worker reads mute and volume from the
 * shared overlay state and the bitrate worker writes its rate there, so the tests take that
 * state's mutex to drive or read them. Many checks rest on real elapsed time.
 */
#include "tests/support/eventually.hpp"
#include "engine/src/viewer/receive/receive_workers.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/src/viewer/receive/receive_dispatch.hpp"
#include "engine/tests/viewer/receive/receive_test_support.hpp"

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;
using tandor::testing::eventually;

std::shared_ptr<overlay::OverlayState> overlay_state() {
  return overlay::new_overlay_state(false, 0, true, nullptr, system_clock().monotonic_now());
}

GstPtr<GstElement> make(const char* factory) {
  return adopt(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make(factory, nullptr))));
}

// Claims, commits and releases against one record, in order, with the flags left behind.
TEST(ReceiveClaims, Table) {
  // Release goes through release_receive_claim, while Drop just destroys the claim; both must
  // leave the kind free.
  enum class Op { Claim, Commit, Release, Drop, Join };
  struct Step {
    Op op;
    ReceiveKind kind;
    bool granted = true;  // Claim only
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool audio_claimed;
    bool video_claimed;
    // Counts claims still open, not kinds taken: after a claim and a commit the kind's flag stays
    // true while this is back at 0.
    std::uint64_t in_flight;
  } cases[] = {
      {"a kind is claimed once", {{Op::Claim, ReceiveKind::Audio}, {Op::Claim, ReceiveKind::Audio, false}}, true,
       false, 1},
      {"kinds are independent", {{Op::Claim, ReceiveKind::Audio}, {Op::Claim, ReceiveKind::Video}}, true, true, 2},
      {"a released kind may be claimed again",
       {{Op::Claim, ReceiveKind::Video}, {Op::Release, ReceiveKind::Video}, {Op::Claim, ReceiveKind::Video}}, false,
       true, 1},
      {"a dropped claim is released",
       {{Op::Claim, ReceiveKind::Audio}, {Op::Drop, ReceiveKind::Audio}, {Op::Claim, ReceiveKind::Audio}}, true,
       false, 1},
      {"a committed kind stays claimed",
       {{Op::Claim, ReceiveKind::Audio}, {Op::Commit, ReceiveKind::Audio}, {Op::Claim, ReceiveKind::Audio, false}},
       true, false, 0},
      {"an empty video commit still keeps the kind",
       {{Op::Claim, ReceiveKind::Video}, {Op::Commit, ReceiveKind::Video}, {Op::Claim, ReceiveKind::Video, false}},
       false, true, 0},
      {"nothing is granted after the join", {{Op::Join, ReceiveKind::Audio}, {Op::Claim, ReceiveKind::Video, false}},
       false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = new_receive_worker_state();
    std::vector<std::optional<ReceiveClaim>> audio, video;
    for (const Step& step : c.steps) {
      // Granted claims are kept here because destroying one would free its kind. A refused claim
      // adds nothing, so back() is the latest one granted.
      auto& held = step.kind == ReceiveKind::Audio ? audio : video;
      switch (step.op) {
        case Op::Claim: {
          auto claim = claim_receive_kind(state, step.kind);
          EXPECT_EQ(claim.has_value(), step.granted);
          if (claim) held.push_back(std::move(claim));
          break;
        }
        case Op::Commit:
          // The empty handle and the nullopt below commit a branch without a worker, which still
          // keeps the kind taken.
          if (step.kind == ReceiveKind::Audio) commit_audio_worker(std::move(*held.back()), AudioBranchHandle{});
          else commit_bitrate_worker(std::move(*held.back()), std::nullopt);
          held.pop_back();
          break;
        case Op::Release:
          release_receive_claim(std::move(*held.back()));
          held.pop_back();
          break;
        case Op::Drop: held.pop_back(); break;
        // Joined with no claim open, so there is no build to wait for and no error.
        case Op::Join: EXPECT_FALSE(join_receive_workers(*state)); break;
      }
    }
    // Declared after the claim vectors, the lock is let go before they are destroyed, so the mutex
    // is free when the remaining claims give up their kinds.
    std::lock_guard lock(state->mutex);  // the claims still held end after the check
    EXPECT_EQ(state->audio_claimed, c.audio_claimed);
    EXPECT_EQ(state->video_claimed, c.video_claimed);
    EXPECT_EQ(state->builds_in_flight, c.in_flight);
  }
}

TEST(ReceiveClaims, IgnoredIsNeverClaimed) {
  auto state = new_receive_worker_state();
  EXPECT_FALSE(claim_receive_kind(state, ReceiveKind::Ignored));
}

// A second thread runs the join while this one holds an open audio claim. The commit made during
// the join is what lets it finish, and the join must also stop the worker that came with it.
TEST(JoinReceiveWorkers, WaitsForABuildInFlightAndStopsWhatItCommits) {
  auto state = new_receive_worker_state();
  auto overlay = overlay_state();
  auto volume = make("volume");
  auto claim = claim_receive_kind(state, ReceiveKind::Audio);
  ASSERT_TRUE(claim);

  std::atomic<bool> joined{false};
  std::optional<Error> join_error;
  std::thread owner([&] {
    // Written on the owner thread and read only after owner.join(), so it needs no lock; `joined`
    // is read while that thread runs and is therefore atomic.
    join_error = join_receive_workers(*state);
    joined = true;
  });
  // The join has begun once it stopped accepting; it must still be waiting for the claim.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state->mutex);
    return !state->accepting;
  }, 2s));
  // Gives a join that does not wait enough time to return and be caught by the next check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(joined.load());

  // 0.3 is passed as the level already applied, but the element is never set to it. It keeps its
  // default of 1.0, so a write by the worker would show.
  AudioBranchHandle handle{start_audio_control_worker(volume.get(), 0.3, "test", overlay)};
  ASSERT_TRUE(handle.control);
  commit_audio_worker(std::move(*claim), std::move(handle));
  owner.join();
  EXPECT_FALSE(join_error);
  {
    std::lock_guard lock(state->mutex);
    // The join takes the worker out of the record as well as stopping it.
    EXPECT_FALSE(state->audio_worker);
  }
  // The worker that arrived during the join was stopped: the slider no longer reaches the element.
  {
    std::lock_guard lock(overlay->mutex);
    overlay->volume = 0.9;
  }
  // Longer than the 120 ms within which a running worker is expected to follow a change, so a live
  // one would have written 0.9 by now.
  std::this_thread::sleep_for(150ms);
  double level = 0;
  g_object_get(volume.get(), "volume", &level, nullptr);
  EXPECT_DOUBLE_EQ(level, 1.0);  // the element's own default: never written
}

TEST(JoinReceiveWorkers, WakesBothWorkersAtOnce) {
  auto state = new_receive_worker_state();
  auto overlay = overlay_state();
  auto volume = make("volume");
  auto pad = testing::pad_with_caps("application/x-rtp");
  auto audio = claim_receive_kind(state, ReceiveKind::Audio);
  auto video = claim_receive_kind(state, ReceiveKind::Video);
  commit_audio_worker(std::move(*audio), AudioBranchHandle{start_audio_control_worker(volume.get(), 0.3, "test", overlay)});
  auto meter = start_incoming_bitrate_worker(pad.get(), overlay);
  ASSERT_TRUE(meter) << meter.error().full();
  commit_bitrate_worker(std::move(*video), std::move(*meter));
  // Lets both threads get into their waits, so that the join has to wake them and does not merely
  // catch them at the start.
  std::this_thread::sleep_for(20ms);

  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(join_receive_workers(*state));
  // The meter sleeps a whole second between readings; only the stop signal ends it this soon.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
}

// An exception that left a thread's body would end the process, so it is kept and returned by the
// join. The text begins with the name given to the join, not the thread's "test-worker". A
// std::exception adds its what(); a thrown 42 has no text and gets the fixed wording.
TEST(WorkerThread, JoinReportsHowTheBodyEnded) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::optional<std::string> error;
  } cases[] = {
      {"normal end", [] {}, std::nullopt},
      {"exception with text", [] { throw std::runtime_error("volume gone"); },
       "audio control worker panicked: volume gone"},
      {"anything else thrown", [] { throw 42; }, "audio control worker panicked: unknown panic payload"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto thread = WorkerThread::spawn("test-worker", c.body);
    ASSERT_TRUE(thread);
    std::optional<Error> error = join_worker_thread(*thread, "audio control worker", join_deadline());
    EXPECT_EQ(error ? std::optional(error->full()) : std::nullopt, c.error);
    EXPECT_FALSE(thread->joinable());
  }
}

// A body that never looks at its stop signal must not hold the join past its deadline; the
// thread is let go and ends by itself once its body does.
TEST(WorkerThread, JoinGivesUpOnABodyThatOutlivesTheDeadline) {
  // Both are shared and captured by value, because the thread is let go and may outlive this
  // test's own variables.
  auto release = std::make_shared<StopSignal>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto thread = WorkerThread::spawn("test-stuck", [release, ended] {
    // wait_for() returns true only once the signal is raised, so the body goes round every 10 ms
    // until then.
    while (!release->wait_for(10ms)) {
    }
    ended->store(true);
  });
  ASSERT_TRUE(thread);
  std::optional<Error> error =
      join_worker_thread(*thread, "incoming bitrate worker", std::chrono::steady_clock::now() + 50ms);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->full(), "incoming bitrate worker did not stop in time");
  EXPECT_FALSE(thread->joinable());
  // Shows that the join returned by its deadline and not because the body had finished.
  EXPECT_FALSE(ended->load());
  release->raise();
  // Up to 500 rounds of 10 ms, about 5 s, for a thread that can no longer be joined.
  for (int i = 0; i < 500 && !ended->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended->load());
}

TEST(JoinReceiveWorkers, ABuildThatNeverEndsIsNamedAndTheJoinGoesOn) {
  auto state = new_receive_worker_state();
  auto stuck = claim_receive_kind(state, ReceiveKind::Video);
  ASSERT_TRUE(stuck);
  // `stuck` is neither committed nor released, so only the 50 ms deadline can end this wait.
  std::optional<Error> error = join_receive_workers(*state, std::chrono::steady_clock::now() + 50ms);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->full(), "a receive branch was still being built when the run ended");
  // Nothing new starts once the run has ended, even though the stuck build is still open.
  EXPECT_FALSE(claim_receive_kind(state, ReceiveKind::Audio));
}

// The rate is bytes times 8, over seconds, over 1000, rounded: 1 000 000 bytes in 2 s are 8 000
// 000 bits, or 4000 kbps. No bytes or no elapsed time gives an empty result, not 0, and a rate too
// large for 32 bits stops at the maximum.
TEST(IncomingKbps, Table) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint64_t bytes;
    double seconds;
    std::optional<std::uint32_t> kbps;
  } cases[] = {
      {1'000'000, 1.0, 8000},
      {1'000'000, 2.0, 4000},
      {0, 1.0, std::nullopt},
      {1000, 0.0, std::nullopt},
      {125, 2.0, 1},   // 0.5 rounds away from zero
      {187, 1.0, 1},   // 1.496
      {188, 1.0, 2},   // 1.504
      {std::numeric_limits<std::uint64_t>::max(), 1.0, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes in " + std::to_string(c.seconds) + " s");
    EXPECT_EQ(incoming_kbps(c.bytes, c.seconds), c.kbps);
  }
}

// GObject emits notify on the thread that sets the property, here the worker's, hence the atomic
// counter.
void count_notify(GObject*, GParamSpec*, gpointer data) { ++*static_cast<std::atomic<int>*>(data); }

double volume_of(GstElement* element) {
  // Outside the element's range, so a property that was not read cannot pass for a real level.
  double level = -1;
  g_object_get(element, "volume", &level, nullptr);
  return level;
}

TEST(AudioControlWorker, FollowsMuteAndSliderAndSkipsEqualLevels) {
  auto overlay = overlay_state();
  auto volume = make("volume");
  // Set before the handler is connected, so the test's own write is not counted.
  g_object_set(volume.get(), "volume", 0.3, nullptr);
  std::atomic<int> writes{0};
  g_signal_connect(volume.get(), "notify::volume", G_CALLBACK(count_notify), &writes);

  auto worker = start_audio_control_worker(volume.get(), 0.3, "test", overlay);
  ASSERT_TRUE(worker);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(writes.load(), 0) << "the level already applied was written again";

  {
    std::lock_guard lock(overlay->mutex);
    overlay->muted = true;
  }
  auto muted_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return volume_of(volume.get()) == 0.0; }, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - muted_at, 120ms);

  {
    std::lock_guard lock(overlay->mutex);
    // Both fields change under one lock. Otherwise the worker could see the sound unmuted at the
    // old 0.3 and write that first, making three writes instead of two.
    overlay->muted = false;
    overlay->volume = 0.5;
  }
  ASSERT_TRUE(eventually([&] { return volume_of(volume.get()) == 0.5; }, 1s));
  int settled = writes.load();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(writes.load(), settled);
  // One write of 0.0 for the mute and one of 0.5 for the new slider level.
  EXPECT_EQ(settled, 2);

  // A held overlay lock skips ticks instead of waiting for it.
  {
    std::lock_guard lock(overlay->mutex);
    overlay->volume = 0.25;
    // Several ticks pass while the lock is held. The worker has to leave the level at 0.5 and pick
    // up 0.25 on a tick after the lock is free.
    std::this_thread::sleep_for(120ms);
    EXPECT_DOUBLE_EQ(volume_of(volume.get()), 0.5);
  }
  EXPECT_TRUE(eventually([&] { return volume_of(volume.get()) == 0.25; }, 1s));
}

// Drops the test's reference while the worker runs; stopping it after that must not report an
// error.
TEST(AudioControlWorker, EndsWhenTheOverlayStateIsGone) {
  auto overlay = overlay_state();
  auto volume = make("volume");
  auto worker = start_audio_control_worker(volume.get(), 0.3, "test", overlay);
  ASSERT_TRUE(worker);
  overlay.reset();
  std::this_thread::sleep_for(120ms);
  EXPECT_FALSE(worker->stop());
}

// A chain function owns the buffer it is given, so it has to unref it.
GstFlowReturn accept_buffer(GstPad*, GstObject*, GstBuffer* buffer) {
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

TEST(IncomingBitrateWorker, PublishesTheRateAndKeepsItWhenNothingArrives) {
  auto overlay = overlay_state();
  auto src = testing::pad_with_caps("application/x-rtp");
  GstPtr<GstPad> sink = adopt(GST_PAD(gst_object_ref_sink(gst_pad_new("sink", GST_PAD_SINK))));
  gst_pad_set_chain_function(sink.get(), accept_buffer);
  gst_pad_set_active(sink.get(), TRUE);
  ASSERT_EQ(gst_pad_link(src.get(), sink.get()), GST_PAD_LINK_OK);
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  // Buffers must follow a segment event; stream-start and caps were already pushed by
  // pad_with_caps.
  gst_pad_push_event(src.get(), gst_event_new_segment(&segment));

  auto worker = start_incoming_bitrate_worker(src.get(), overlay);
  ASSERT_TRUE(worker) << worker.error().full();
  // Pushed after the worker has started, so that the buffer falls within its count.
  ASSERT_EQ(gst_pad_push(src.get(), gst_buffer_new_allocate(nullptr, 125'000, nullptr)), GST_FLOW_OK);

  std::optional<std::uint32_t> kbps;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(overlay->mutex);
    kbps = overlay->incoming_kbps;
    return kbps.has_value();
  }, 3s));
  // The tolerance allows for a reading taken over roughly 0.91 to 1.11 s.
  EXPECT_NEAR(static_cast<double>(*kbps), 1000.0, 100.0);  // 1 000 000 bits over about one second

  // Long enough for another reading, one second after the last, in which no bytes arrived. Zero
  // bytes give no rate, and the published one must stay as it was.
  std::this_thread::sleep_for(1200ms);
  std::lock_guard lock(overlay->mutex);
  EXPECT_EQ(overlay->incoming_kbps, kbps);
}

}  // namespace
}  // namespace tandor::engine::viewer
