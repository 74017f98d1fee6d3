/*
 * Checks what the media probes count and measure, mostly by calling the logic directly with
 * handmade buffers and chosen arrival times, so hardly any test has to wait. Stage counters are
 * filled buffer by buffer and turned into the progress payload, the audio timeline compares output
 * PTS with the input PTS noted before, and the video trace measures the time between frames.
 * Further tests push buffers through linked pads to show that the installed probes reach the same
 * logic. Arrival times and PTS are stored in the counters as milliseconds plus one, which leaves 0
 * to mean none.
 */
#include "engine/src/media_diagnostics/stage_probes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/json/writer.hpp"
#include "engine/tests/support/media_log.hpp"

namespace tandor::engine {

// Found by the test framework through the report's namespace.
void PrintTo(const AudioDecodeReport& r, std::ostream* os) { *os << audio_decode_timeline_payload(r); }

namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

constexpr GstClockTime kNone = GST_CLOCK_TIME_NONE;

struct BufferUnref {
  void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

// Makes a buffer of `size` bytes whose content is not set. The default flag marks it as a delta
// frame. Flags passed by a caller replace that default, so a buffer made without DELTA_UNIT among
// them is a keyframe.
BufferPtr make_buffer(gsize size, GstClockTime pts, GstBufferFlags flags = GST_BUFFER_FLAG_DELTA_UNIT,
                      GstClockTime duration = kNone) {
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  GST_BUFFER_FLAG_SET(buffer, flags);
  return BufferPtr(buffer);
}

// A plain copy of one stage's atomics, so a case can compare them all at once. The keyframe count
// belongs to the counters as a whole, not to the stage. Arrival and PTS keep their stored form,
// one higher than the real value.
struct Snapshot {
  uint64_t buffers, bytes, last_arrival, last_pts, keyframes;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const MediaProgressCounters& counters, MediaStage stage) {
  const StageCounters& s = counters.stage(stage);
  return {s.buffers.load(), s.bytes.load(), s.last_arrival.load(), s.last_pts.load(), counters.keyframes.load()};
}

void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "{buffers " << s.buffers << ", bytes " << s.bytes << ", arrival " << s.last_arrival << ", pts "
      << s.last_pts << ", keyframes " << s.keyframes << "}";
}

// Each case counts one buffer of 100 bytes into fresh counters. An arrival 1.500999999 s after the
// start is cut to 1500 ms and stored as 1501. A PTS of 0 is stored as 1, which tells it apart from
// a buffer without a PTS, where the field stays 0.
TEST(StageProbe, CountsWithThePlusOneEncoding) {
  struct Case {
    const char* name;
    MediaStage stage;
    GstClockTime pts;
    // GST_BUFFER_FLAG_LAST serves as a flag that is not DELTA_UNIT, which makes the buffer a
    // keyframe. It is counted at the Parsed stage but not at Decoded, so one frame does not count
    // twice.
    GstBufferFlags flags;
    std::chrono::nanoseconds after_start;
    Snapshot expected;
  } cases[] = {
      {"pts truncates to whole ms", MediaStage::Decoded, 1'999'999, GST_BUFFER_FLAG_DELTA_UNIT, 0ns, {1, 100, 1, 2, 0}},
      {"pts zero is present", MediaStage::Rtp, 0, GST_BUFFER_FLAG_DELTA_UNIT, 1'500'999'999ns, {1, 100, 1501, 1, 0}},
      {"no pts leaves last_pts", MediaStage::Depay, kNone, GST_BUFFER_FLAG_DELTA_UNIT, 7ms, {1, 100, 8, 0, 0}},
      {"clock before start counts as 0", MediaStage::Rtp, kNone, GST_BUFFER_FLAG_DELTA_UNIT, -5ms, {1, 100, 1, 0, 0}},
      {"keyframe at parsed", MediaStage::Parsed, 40'000'000, GST_BUFFER_FLAG_LAST, 0ns, {1, 100, 1, 41, 1}},
      {"delta frame at parsed", MediaStage::Parsed, 40'000'000, GST_BUFFER_FLAG_DELTA_UNIT, 0ns, {1, 100, 1, 41, 0}},
      {"keyframe elsewhere", MediaStage::Decoded, 40'000'000, GST_BUFFER_FLAG_LAST, 0ns, {1, 100, 1, 41, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaProgressCounters counters;
    auto buffer = make_buffer(100, c.pts, c.flags);
    // The arrival time is an argument, so even a clock behind the start can be tried: -5 ms is
    // raised to 0 and stored as 1.
    count_stage_buffer(counters, c.stage, buffer.get(), counters.start + c.after_start);
    EXPECT_EQ(snapshot(counters, c.stage), c.expected);
  }
}

TEST(StageProbe, LaterBuffersAddUpAndReplaceTheNewestValues) {
  MediaProgressCounters counters;
  auto first = make_buffer(10, 5'000'000'000);
  // Having no PTS, this buffer leaves the first one's 5000 ms in place, stored as 5001. The sizes
  // add up to 10 + 32 = 42 bytes, and the arrival moves on to 300 ms, stored as 301.
  auto second = make_buffer(32, kNone);
  count_stage_buffer(counters, MediaStage::Rtp, first.get(), counters.start + 100ms);
  count_stage_buffer(counters, MediaStage::Rtp, second.get(), counters.start + 300ms);
  EXPECT_EQ(snapshot(counters, MediaStage::Rtp), (Snapshot{2, 42, 301, 5001, 0}));
  EXPECT_EQ(snapshot(counters, MediaStage::Depay), (Snapshot{0, 0, 0, 0, 0}));
}

TEST(StageProbe, SkipsOnlyTheOverlayRedrawCopiesAtTheSink) {
  MediaProgressCounters counters;
  // Before the overlay ever registered its meta the lookup finds nothing.
  auto plain = make_buffer(8, kNone);
  count_stage_buffer(counters, MediaStage::VideoSinkInput, plain.get(), counters.start);
  EXPECT_EQ(snapshot(counters, MediaStage::VideoSinkInput), (Snapshot{1, 8, 1, 0, 0}));

  const char* tags[] = {nullptr};
  // A custom meta is registered for the whole process, so this has to come after the plain buffer
  // above was counted. The tag list holds only its terminator and is therefore empty.
  gst_meta_register_custom(kOverlayRedrawMetaName, tags, nullptr, nullptr, nullptr);
  auto redraw = [](GstClockTime pts) {
    auto buffer = make_buffer(8, pts);
    gst_buffer_add_custom_meta(buffer.get(), kOverlayRedrawMetaName);
    return buffer;
  };
  // A buffer is skipped only if it carries the meta, has no PTS and arrives at the video sink. The
  // second and the third case each break one of these conditions and are counted; the PTS of 3 ms
  // is stored as 4.
  struct Case {
    const char* name;
    MediaStage stage;
    BufferPtr buffer;
    Snapshot expected;
  };
  Case cases[] = {
      {"redraw copy at the sink", MediaStage::VideoSinkInput, redraw(kNone), {0, 0, 0, 0, 0}},
      {"meta with a pts at the sink", MediaStage::VideoSinkInput, redraw(3'000'000), {1, 8, 1, 4, 0}},
      {"meta without pts elsewhere", MediaStage::Decoded, redraw(kNone), {1, 8, 1, 0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaProgressCounters fresh;
    count_stage_buffer(fresh, c.stage, c.buffer.get(), fresh.start);
    EXPECT_EQ(snapshot(fresh, c.stage), c.expected);
  }
}

// Two linked pads outside any element, enough to send real buffers past a probe. The constructor
// activates and links them and sends the opening events, so a test can push at once.
struct PadPair {
  GstPad* src = gst_pad_new("src", GST_PAD_SRC);
  GstPad* sink = gst_pad_new("sink", GST_PAD_SINK);
  PadPair() {
    // A chain function owns the buffer it is given, so it has to release it. Returning OK lets the
    // push succeed.
    gst_pad_set_chain_function(sink, [](GstPad*, GstObject*, GstBuffer* buffer) {
      gst_buffer_unref(buffer);
      return GST_FLOW_OK;
    });
    gst_pad_set_active(src, TRUE);
    gst_pad_set_active(sink, TRUE);
    gst_pad_link(src, sink);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    // GStreamer expects stream-start and then a segment, in this order, before the first buffer on
    // a pad.
    gst_pad_push_event(src, gst_event_new_stream_start("probe-test"));
    gst_pad_push_event(src, gst_event_new_segment(&segment));
  }
  ~PadPair() {
    // No element owns the pads, so this gives up the pair's references. The installed probes go
    // with the pads, along with the counters they hold.
    gst_object_unref(src);
    gst_object_unref(sink);
  }
  // gst_pad_push takes over the buffer whatever it returns, hence release rather than get.
  void push(BufferPtr buffer) { EXPECT_EQ(gst_pad_push(src, buffer.release()), GST_FLOW_OK); }
};

TEST(StageProbe, InstalledProbesHoldTheCountersUntilTheyGo) {
  auto counters = new_media_progress_counters(true);
  ASSERT_NE(counters, nullptr);
  EXPECT_EQ(new_media_progress_counters(false), nullptr);
  {
    PadPair pads;
    install_stage_probe(pads.src, MediaStage::AudioRtp, counters);
    pads.push(make_buffer(12, 20'000'000));
    EXPECT_EQ(counters->stage(MediaStage::AudioRtp).buffers.load(), 1u);
    EXPECT_EQ(counters->stage(MediaStage::AudioRtp).bytes.load(), 12u);

    GstElement* queue = gst_element_factory_make("queue", nullptr);
    ASSERT_NE(queue, nullptr);
    connect_queue_overrun(queue, counters);
    // Emitting the signal by hand runs the connected handler without having to fill the queue.
    g_signal_emit_by_name(queue, "overrun");
    EXPECT_EQ(counters->queue_overruns.load(), 1u);
    // The three holders are this test, the pad probe and the signal handler.
    EXPECT_EQ(counters.use_count(), 3);
    gst_object_unref(queue);
  }
  // Freeing the queue and the pads must drop the other two references. A higher count would mean
  // that a probe or handler never let go of its data.
  EXPECT_EQ(counters.use_count(), 1);
}

TEST(MediaProgressPayload, WritesEveryStageAndTheOffset) {
  MediaProgressCounters counters;
  // A fixed time makes silent_ms exact. The last RTP arrival is stored as 9501, that is 9500 ms,
  // so the stage has been silent for 10000 - 9500 = 500 ms. The depay arrival at 12000 ms lies
  // after this time and gives 0 instead of wrapping around.
  Instant now = counters.start + 10'000ms;
  counters.stage(MediaStage::Rtp).buffers = 3;
  counters.stage(MediaStage::Rtp).bytes = 3000;
  counters.stage(MediaStage::Rtp).last_arrival = 9'501;  // 9500 ms
  counters.stage(MediaStage::Rtp).last_pts = 1;          // pts 0
  counters.stage(MediaStage::Depay).buffers = 1;
  counters.stage(MediaStage::Depay).last_arrival = 12'001;  // later than now: not silent
  // Set without any buffer count or arrival, to show that each member is written from its own
  // counter: pts_ms is 5000 while silent_ms stays null.
  counters.stage(MediaStage::VideoSinkInput).last_pts = 5'001;
  counters.keyframes = 2;
  counters.queue_overruns = 4;
  const std::string idle = R"({"buffers":0,"bytes":0,"silent_ms":null,"pts_ms":null})";
  // Builds the whole expected text. The parts that differ between the calls are passed as JSON
  // text, so null and numbers fit the same place.
  auto expected = [&](std::string_view ui, std::string_view video_sink, std::string_view audio_sink,
                      std::string_view offset) {
    return std::string(R"({"ui_responsive":)") + std::string(ui) + R"(,"progress":{)" +
           R"("rtp":{"buffers":3,"bytes":3000,"silent_ms":500,"pts_ms":0},)" +
           R"("depay":{"buffers":1,"bytes":0,"silent_ms":0,"pts_ms":null},)" + R"("parsed":)" + idle +
           R"(,"decoded":)" + idle + R"(,"video_sink_input":)" + std::string(video_sink) + R"(,"audio_rtp":)" +
           idle + R"(,"audio_depay":)" + idle + R"(,"audio_decoded":)" + idle + R"(,"audio_sink_input":)" +
           std::string(audio_sink) + R"(,"av_offset_ms":)" + std::string(offset) +
           R"(,"keyframes":2,"queue_overruns":4}})";
  };
  const std::string video = R"({"buffers":0,"bytes":0,"silent_ms":null,"pts_ms":5000})";
  const std::string audio = R"({"buffers":0,"bytes":0,"silent_ms":null,"pts_ms":5120})";

  EXPECT_EQ(media_progress_payload(counters, now, std::nullopt), expected("null", video, idle, "null"));
  // Until here the audio sink had no PTS and the offset was null. Now it is video minus audio,
  // 5000 - 5120 = -120, so a negative offset means that the audio PTS is ahead.
  counters.stage(MediaStage::AudioSinkInput).last_pts = 5'121;
  EXPECT_EQ(media_progress_payload(counters, now, false), expected("false", video, audio, "-120"));
  EXPECT_EQ(media_progress_payload(counters, now, true), expected("true", video, audio, "-120"));
}

// One step of an audio decoder: an input PTS seen, or an output buffer leaving at `at`.
struct DecodeStep {
  // Noted before the output of the same step. An empty value leaves the input PTS from an earlier
  // step in force.
  std::optional<uint64_t> input_ms;
  GstClockTime output_pts;
  // Counted from the start of the case, not from the step before.
  std::chrono::milliseconds at;
  // Empty where the output must not lead to a report, be it harmless or held back by the rate
  // limit.
  std::optional<AudioDecodeReport> expected;
};

// Duration and flags stay at their defaults, since the buffers of these steps carry no duration
// and none of the reported flags.
AudioDecodeReport report(std::optional<uint64_t> input, uint64_t output, std::optional<uint64_t> lag, uint64_t outputs,
                         uint64_t stalled) {
  return {.input_pts_ms = input, .output_pts_ms = output, .lag_ms = lag, .outputs = outputs, .stalled_outputs = stalled};
}


constexpr GstClockTime ms(uint64_t value) { return value * 1'000'000; }

// A lag of 250 ms or more or a repeated output PTS leads to a report, unless the last one is less
// than a second old. The counts run from one report to the next. In the first case the output at
// 500 ms is held back, so the report at 1000 ms has outputs 2, and stalled_outputs 1 because 1040
// came twice.
TEST(AudioDecodeTimeline, ReportsStallsAndLagAtMostOnceASecond) {
  struct Case {
    const char* name;
    std::vector<DecodeStep> steps;
  } cases[] = {
      {"lag, then a smaller lag carries its counts into the next report",
       {{1300, ms(1000), 0ms, report(1300, 1000, 300, 1, 0)},
        {std::nullopt, ms(1040), 500ms, std::nullopt},
        {std::nullopt, ms(1040), 1000ms, report(1300, 1040, 260, 2, 1)}}},
      {"a stall without any input pts",
       {{std::nullopt, ms(500), 0ms, std::nullopt}, {std::nullopt, ms(500), 10ms, report(std::nullopt, 500, {}, 2, 1)}}},
      {"lag of exactly the limit", {{1250, ms(1000), 0ms, report(1250, 1000, 250, 1, 0)}}},
      {"lag just under the limit", {{1249, ms(1000), 0ms, std::nullopt}}},
      {"output ahead of input floors the lag", {{900, ms(1000), 0ms, std::nullopt}}},
      {"outputs without pts are counted but never reported",
       {{1400, kNone, 0ms, std::nullopt}, {std::nullopt, ms(1000), 0ms, report(1400, 1000, 400, 2, 0)}}},
      {"rate limit holds back a second report",
       {{1400, ms(1000), 0ms, report(1400, 1000, 400, 1, 0)},
        {std::nullopt, ms(1000), 999ms, std::nullopt},
        {std::nullopt, ms(1000), 1999ms, report(1400, 1000, 400, 2, 2)}}},
      {"clock behind the last report holds back too",
       {{1400, ms(1000), 5000ms, report(1400, 1000, 400, 1, 0)}, {std::nullopt, ms(1000), 100ms, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new timeline for each case, because it carries the last PTS, the counts and the time of
    // the last report from step to step.
    AudioDecodeTimeline timeline;
    Instant base = std::chrono::steady_clock::now();
    for (const auto& step : c.steps) {
      if (step.input_ms) note_audio_decode_input(timeline, make_buffer(1, ms(*step.input_ms)).get());
      auto buffer = make_buffer(1, step.output_pts);
      EXPECT_EQ(trace_audio_decode_output(timeline, buffer.get(), base + step.at), step.expected);
    }
  }
}

TEST(AudioDecodeTimeline, PayloadCarriesDurationAndFlags) {
  AudioDecodeTimeline timeline;
  auto flags = static_cast<GstBufferFlags>(GST_BUFFER_FLAG_GAP | GST_BUFFER_FLAG_RESYNC);
  // The duration of 20.999999 ms is cut to 20. GAP and RESYNC are set and DISCONT is not, so the
  // payload shows both true and false. An input at 1000 ms gives a lag of 300 ms, enough for a
  // report.
  auto buffer = make_buffer(1, ms(700), flags, 20'999'999);
  note_audio_decode_input(timeline, make_buffer(1, ms(1000)).get());
  auto reported = trace_audio_decode_output(timeline, buffer.get(), std::chrono::steady_clock::now());
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(audio_decode_timeline_payload(*reported),
            R"({"input_pts_ms":1000,"output_pts_ms":700,"lag_ms":300,"duration_ms":20,"outputs":1,)"
            R"("stalled_outputs":0,"gap":true,"discont":false,"resync":true})");
}

TEST(AudioDecodeTimeline, InstalledProbesWriteTheEvent) {
  // Two separate pairs, one for each side of the decoder. The input has to be pushed first,
  // because the output at 1500 ms is only reported for lagging 500 ms behind the 2000 ms noted
  // there.
  PadPair input, output;
  install_audio_decode_timeline(input.sink, output.src, "timeline-probe");
  input.push(make_buffer(1, ms(2000)));
  output.push(make_buffer(1, ms(1500)));
  json::Value line = testing::wait_for_media_event("timeline-probe", "audio-decode-timeline");
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(json::to_json(*line.find("payload")),
            R"({"input_pts_ms":2000,"output_pts_ms":1500,"lag_ms":500,"duration_ms":null,"outputs":1,)"
            R"("stalled_outputs":0,"gap":false,"discont":false,"resync":false})");
}

TEST(VideoGapTrace, ReportsAFrozenPictureOnceItMovesAgain) {
  const Instant start = std::chrono::steady_clock::now();
  // The rows depend on their order, as each gap is measured from the frame before: 532 - 33 = 499
  // ms is not reported, 1032 - 532 = 500 ms is, and 5032 - 1032 gives 4000.
  const struct {
    std::chrono::milliseconds at;
    std::optional<uint64_t> gap;
  } frames[] = {
      {0ms, std::nullopt},     // the first frame has nothing before it
      {33ms, std::nullopt},    // 30 fps
      {532ms, std::nullopt},   // just under the gap reported
      {1032ms, 500},           // at it
      {5032ms, 4000},          // a 4 s outage
      {5065ms, std::nullopt},  // and the stream flowing again
  };
  VideoGapTrace trace;
  for (const auto& frame : frames) EXPECT_EQ(trace.frame_at(start + frame.at), frame.gap) << frame.at.count();
}

TEST(VideoGapTrace, InstalledProbeWritesTheEvent) {
  PadPair decoder;
  install_video_gap_trace(decoder.src, "gap-probe");
  decoder.push(make_buffer(1, ms(0)));
  // The installed probe goes by the real clock, so the gap has to be waited out. The PTS values
  // are only 33 ms apart, which shows that the time of arrival decides and not the PTS.
  std::this_thread::sleep_for(kVideoGapReportedMs * 1ms + 50ms);
  decoder.push(make_buffer(1, ms(33)));
  json::Value line = testing::wait_for_media_event("gap-probe", "video-resumed");
  ASSERT_FALSE(line.is_null());
  const json::Value* gap = line.find("payload")->find("gap_ms");
  // Stops the test before a missing member is dereferenced or a value of another type is read as
  // unsigned.
  ASSERT_TRUE(gap != nullptr && gap->is_unsigned());
  EXPECT_GE(gap->as_unsigned(), kVideoGapReportedMs);
}

}  // namespace
}  // namespace tandor::engine
