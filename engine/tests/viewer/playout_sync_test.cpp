/*
 * Tests the playout decision as a pure function over a table of timings, then live through probes
 * on the sinks of a running GStreamer pipeline. The table compares whole decisions, the lateness
 * marker included. The live test lets an audio and a video branch share one PlayoutSync, makes one
 * video buffer late and follows the new offset into both sinks, into a sink that joins later and
 * into the flags of the next audio buffers. Its steps build on one another, so their order
 * matters.
 */
#include "engine/src/viewer/playout_sync.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <ostream>
#include <thread>

#include "engine/src/gst/gst_ptr.hpp"
#include "engine/tests/support/media_log.hpp"

namespace tandor::engine::viewer {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the type's own
// namespace and outside the anonymous one below.
void PrintTo(const PlayoutDecision& d, std::ostream* os) {
  *os << "{action " << static_cast<int>(d.action) << ", new_offset " << d.new_offset << ", expired " << d.expired
      << ", late_since " << (d.late_since ? std::to_string(*d.late_since) : "none") << "}";
}

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1000 * kMs;
// Large enough that the table can subtract its oldest marker, 5 s, without wrapping below zero.
constexpr std::uint64_t kNow = 10 * kSecond;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

PlayoutTiming audio_due_in(std::int64_t lead_ms) {
  return {.observed = kNow, .buffer_running = kNow + lead_ms * kMs, .audio = true};
}

// `marker` is the late_since carried over from an earlier decision. For example, 950 ms late gives
// a running time of 9.05 s against an observed 10 s.
PlayoutTiming video_late_by(std::uint64_t late_ms, std::optional<std::uint64_t> marker = std::nullopt) {
  return {.observed = kNow, .buffer_running = kNow - late_ms * kMs, .audio = false, .late_since = marker};
}

// Leaves expired and late_since at their defaults, so a row that expects this also demands that an
// incoming marker is cleared.
PlayoutDecision correct_to(std::int64_t offset_ms) {
  return {.action = PlayoutAction::Correct, .new_offset = offset_ms * static_cast<std::int64_t>(kMs)};
}

// The corrections follow observed - (buffer running + latency - render delay) + 60 ms. In the
// latency row the buffer is due -60 + 100 - 30 = 10 ms after now, so the offset becomes -10 + 60 =
// 50 ms. The old offset decides whether a buffer counts as late but not the new value: 200 ms late
// gives 260 with 100 already set.
TEST(PlayoutDecision, Table) {
  const PlayoutDecision pass{};
  struct Case {
    const char* name;
    // The rows sit close on both sides of the thresholds: audio passes at 20 ms early and is
    // corrected at 10, video passes at 40 ms late and is corrected at 41.
    PlayoutTiming timing;
    // An offset may reach 1000 ms, which 940 ms late hits exactly; 950 would need 1010, so the
    // buffer is dropped and the marker starts at now. A marker 999 ms old still means a drop, one
    // 1000 ms old unsynchronizes and reports that age in expired.
    PlayoutDecision expected;
  } cases[] = {
      {"audio 30 ms early", audio_due_in(30), pass},
      {"audio exactly 20 ms early", audio_due_in(20), pass},
      {"audio 10 ms early", audio_due_in(10), correct_to(50)},
      {"latency adds and render delay subtracts",
       {.observed = kNow, .buffer_running = kNow - 60 * kMs, .latency = 100 * kMs, .render_delay = 30 * kMs,
        .audio = true},
       correct_to(50)},
      {"video 40 ms late", video_late_by(40), pass},
      {"video 41 ms late", video_late_by(41), correct_to(101)},
      {"video late but covered by the offset",
       {.observed = kNow, .buffer_running = kNow - 120 * kMs, .offset = 100 * kMs}, pass},
      {"new offset ignores the old one",
       {.observed = kNow, .buffer_running = kNow - 200 * kMs, .offset = 100 * kMs}, correct_to(260)},
      {"video 940 ms late reaches the limit", video_late_by(940), correct_to(1000)},
      {"video 950 ms late starts the marker", video_late_by(950),
       {.action = PlayoutAction::Drop, .late_since = kNow}},
      {"still late under 1 s keeps the marker", video_late_by(2000, kNow - 999 * kMs),
       {.action = PlayoutAction::Drop, .late_since = kNow - 999 * kMs}},
      {"marker ahead of now counts as no time", video_late_by(2000, kNow + kMs),
       {.action = PlayoutAction::Drop, .late_since = kNow + kMs}},
      {"late for 1 s unsynchronizes", video_late_by(2000, kNow - kSecond),
       {.action = PlayoutAction::Unsynchronize, .expired = kSecond, .late_since = kNow - kSecond}},
      {"in-time buffer clears the marker", video_late_by(0, kNow - 5 * kSecond), pass},
      {"correction clears the marker", video_late_by(41, kNow - 5 * kSecond), correct_to(101)},
      {"huge due does not wrap",
       {.observed = 0, .buffer_running = kMax, .latency = kMax, .offset = std::numeric_limits<std::int64_t>::max()},
       pass},
      {"huge render delay does not wrap",
       {.observed = 0, .buffer_running = 0, .render_delay = kMax}, {.action = PlayoutAction::Drop, .late_since = 0}},
      {"huge lateness does not wrap",
       {.observed = kMax, .buffer_running = 0, .offset = std::numeric_limits<std::int64_t>::min()},
       {.action = PlayoutAction::Drop, .late_since = kMax}},
  };
  for (const Case& c : cases) {
    // The name identifies the row in a failure, and EXPECT lets the remaining rows run.
    EXPECT_EQ(decide_playout(c.timing), c.expected) << c.name;
  }
}

struct BufferUnref {
  void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};

// Turns a new element's floating reference into ours.
GstPtr<GstElement> owned(GstElement* element) { return adopt(GST_ELEMENT(gst_object_ref_sink(element))); }

// The bin takes the new element's floating reference, so the returned pointer is borrowed and
// lives only as long as the pipeline holds the element.
GstElement* add_element(GstElement* pipeline, const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  EXPECT_NE(element, nullptr) << factory;
  gst_bin_add(GST_BIN(pipeline), element);
  return element;
}

// A live source feeding a clocked fakesink; returns the sink, `src` gets the source.
GstElement* add_branch(GstElement* pipeline, GstElement** src) {
  *src = add_element(pipeline, "appsrc");
  // With the time format a buffer's PTS serves here as its running time, which lets the test
  // choose how late it is.
  g_object_set(*src, "is-live", TRUE, "format", GST_FORMAT_TIME, nullptr);
  GstElement* sink = add_element(pipeline, "fakesink");
  // fakesink ignores the clock by default; without this it would render buffers at once.
  g_object_set(sink, "sync", TRUE, nullptr);
  EXPECT_TRUE(gst_element_link(*src, sink));
  return sink;
}

// The "push-buffer" action signal does not take the caller's reference, unlike the C function for
// appsrc, so the unique_ptr has to release it.
void push(GstElement* src, GstClockTime pts) {
  std::unique_ptr<GstBuffer, BufferUnref> buffer(gst_buffer_new_allocate(nullptr, 16, nullptr));
  GST_BUFFER_PTS(buffer.get()) = pts;
  GstFlowReturn flow = GST_FLOW_OK;
  g_signal_emit_by_name(src, "push-buffer", buffer.get(), &flow);
  EXPECT_EQ(flow, GST_FLOW_OK);
}

// Meaningful only once the pipeline is playing, since the clock and base time are chosen on the
// way there.
GstClockTime running_time(GstElement* pipeline) {
  GstPtr<GstClock> clock = adopt(gst_pipeline_get_clock(GST_PIPELINE(pipeline)));
  return gst_clock_get_time(clock.get()) - gst_element_get_base_time(pipeline);
}

std::int64_t ts_offset(GstElement* sink) {
  gint64 offset = 0;
  g_object_get(sink, "ts-offset", &offset, nullptr);
  return offset;
}

// Atomic because the probe counts on a streaming thread while the test polls.
struct ResyncCount {
  std::atomic<int> buffers{0};
  std::atomic<int> resync{0};
};

GstPadProbeReturn count_resync(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& count = *static_cast<ResyncCount*>(data);
  // Counted before `buffers`, so once the test sees the third buffer, its resync flag has been
  // counted too.
  if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_RESYNC)) count.resync++;
  count.buffers++;
  return GST_PAD_PROBE_OK;
}

// Tests the condition before the deadline, so it is checked at least once even with a limit of
// zero.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A missing or non-integer member fails the test without stopping it and yields 0. Both signed and
// unsigned JSON integers are accepted.
std::int64_t member(const json::Value& payload, const char* key) {
  const json::Value* value = payload.find(key);
  if (value == nullptr || !value->is_integer()) {
    ADD_FAILURE() << "no integer " << key;
    return 0;
  }
  return value->is_signed() ? value->as_signed() : static_cast<std::int64_t>(value->as_unsigned());
}

TEST(PlayoutProbe, LateVideoMovesEverySinkAndResyncsAudioOnce) {
  constexpr const char* kRole = "playout-probe";
  GstPtr<GstElement> pipeline = owned(gst_pipeline_new(nullptr));
  std::shared_ptr<PlayoutSync> sync = new_playout_sync(pipeline.get());

  GstElement* audio_src = nullptr;
  GstElement* video_src = nullptr;
  GstElement* audio_sink = add_branch(pipeline.get(), &audio_src);
  GstElement* video_sink = add_branch(pipeline.get(), &video_src);
  ASSERT_TRUE(install_playback_timing_probe(sync, audio_sink, true, kRole));
  ASSERT_TRUE(install_playback_timing_probe(sync, video_sink, false, kRole));
  ResyncCount count;
  GstPtr<GstPad> audio_pad = adopt(gst_element_get_static_pad(audio_sink, "sink"));
  // Added after the playout probe, because probes on a pad run in the order they were added and
  // this one looks for a flag set by the other.
  gst_pad_add_probe(audio_pad.get(), GST_PAD_PROBE_TYPE_BUFFER, count_resync, &count, nullptr);

  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  // The first buffers are in time, whenever the sinks start judging them.
  constexpr GstClockTime kFirstPts = 200 * kMs;
  push(audio_src, kFirstPts);
  push(video_src, kFirstPts);
  GstState state = GST_STATE_NULL;
  // The sinks complete the change to PLAYING only after a first buffer has reached them, so both
  // pushes must come before this wait.
  gst_element_get_state(pipeline.get(), &state, nullptr, 5 * GST_SECOND);
  ASSERT_EQ(state, GST_STATE_PLAYING);
  // At 500 ms running time or later, a buffer stamped 200 ms is at least 300 ms late: far over the
  // 40 ms video may be, yet well under the 940 ms past which it would be dropped.
  ASSERT_TRUE(wait_until([&] { return running_time(pipeline.get()) >= kFirstPts + 300 * kMs; }));

  push(video_src, kFirstPts);  // some 300 ms late
  json::Value line = testing::wait_for_media_event(kRole, "playout-correction");
  ASSERT_FALSE(line.is_null());
  const json::Value& payload = *line.find("payload");
  EXPECT_FALSE(payload.find("audio")->as_bool());
  std::int64_t offset_ms = member(payload, "offset_ms");
  std::int64_t expected_ms = member(payload, "observed_running_ms") - member(payload, "buffer_running_ms") + 60 -
                             member(payload, "sink_latency_ms");
  // The logged figures are whole milliseconds, so their sum may differ slightly from the offset
  // computed in nanoseconds.
  EXPECT_LE(std::abs(offset_ms - expected_ms), 2);
  EXPECT_GE(offset_ms, 300);
  std::int64_t offset = ts_offset(video_sink);
  EXPECT_EQ(offset / static_cast<std::int64_t>(kMs), offset_ms);
  EXPECT_EQ(ts_offset(audio_sink), offset);

  GstPtr<GstElement> late_sink = owned(gst_element_factory_make("fakesink", nullptr));
  // This sink is in no pipeline and gets no buffer, so the offset can only come from the
  // installation itself.
  ASSERT_TRUE(install_playback_timing_probe(sync, late_sink.get(), true, kRole));
  EXPECT_EQ(ts_offset(late_sink.get()), offset);

  GstClockTime now = running_time(pipeline.get());
  // In time against the new offset; the second is judged once the first has been rendered.
  push(audio_src, now);
  push(audio_src, now + 100 * kMs);
  // Three is the first audio buffer plus the two just pushed. Exactly one resync then shows that
  // the flag marks the first buffer after the change and is not repeated.
  ASSERT_TRUE(wait_until([&] { return count.buffers.load() == 3; }));
  EXPECT_EQ(count.resync.load(), 1);
  EXPECT_EQ(ts_offset(audio_sink), offset);

  // Stops the streaming threads before `count`, which the probe writes to, goes out of scope.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// identity passes its input on and is no sink, so the installation has to return an error instead
// of succeeding without effect.
TEST(PlayoutProbe, RejectsAnElementThatIsNotAClockedSink) {
  GstPtr<GstElement> identity = owned(gst_element_factory_make("identity", nullptr));
  Status status = install_playback_timing_probe(std::make_shared<PlayoutSync>(), identity.get(), false, "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "playback output is not a clocked sink");
}

}  // namespace
}  // namespace tandor::engine::viewer
