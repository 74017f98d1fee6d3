// The stage breakdown: records as the tracer writes them, the stage each element counts to, and
// the capture as what the traced elements leave of the glass-to-glass mean.
#include "bench/latency/stage_trace.hpp"

#include <gtest/gtest.h>

namespace tandor::bench {
namespace {

// The time goes in as nanoseconds, so 2'000'000 stands for 2.0 ms in the means checked below. The
// name is written bare here; the quoted form gets its own line in the averaging test.
std::string record(const std::string& element, std::uint64_t ns) {
  // A line of a child's trace file: the debug header, then the record.
  return "0:00:01.5 12 0x5 TRACE GST_TRACER :0:: element-latency, element-id=(string)0x7f, element=(string)" +
         element + ", src=(string)src, time=(guint64)" + std::to_string(ns) + ", ts=(guint64)1500000000;";
}

TEST(StageOf, ElementsCountToTheirStageBySide) {
  struct Case {
    const char* element;
    Side side;
    Stage stage;
  };
  // The side counts as much as the name: queue0 is Send on the host but Receive on the viewer.
  // OnePipeline takes names from both ends, so h264parse1 is Send there while decoder-queue is
  // Receive.
  const Case cases[] = {
      {"capture-queue", Side::Host, Stage::Capture},  {"convert", Side::Host, Stage::Convert},
      {"scale", Side::OnePipeline, Stage::Convert},    {"encoder-queue", Side::Host, Stage::Encode},
      {"stream-encoder", Side::OnePipeline, Stage::Encode}, {"h264parse0", Side::Host, Stage::Send},
      {"queue0", Side::Host, Stage::Send},             {"h264parse1", Side::OnePipeline, Stage::Send},
      {"rtpjitterbuffer0", Side::Viewer, Stage::Receive}, {"queue0", Side::Viewer, Stage::Receive},
      {"decoder-queue", Side::OnePipeline, Stage::Receive}, {"avdec_h264-0", Side::Viewer, Stage::Decode},
      {"decoder", Side::OnePipeline, Stage::Decode},
  };
  for (const auto& c : cases) EXPECT_EQ(stage_of(c.element, c.side), c.stage) << c.element;
}

TEST(StageTrace, AveragesRecordsWhileRecordingAndLeavesTheRestToCapture) {
  StageTrace trace(Side::OnePipeline);
  // If this one counted, the mean of convert would be (9 + 2 + 4) / 3 = 5.0 ms instead of 3.0.
  trace.take_record(record("convert", 9'000'000));  // before recording: ignored
  trace.set_recording(true);
  trace.take_record(record("convert", 2'000'000));
  trace.take_record(record("convert", 4'000'000));
  // No debug header and a quoted name: the record must still be read, and filed under
  // stream-encoder without the quotes.
  trace.take_record("element-latency, element=(string)\"stream-encoder\", time=(guint64)5000000;");
  trace.take_record(record("decoder", 1'000'000));
  trace.take_record("latency, src-element=(string)x, time=(guint64)7;");  // another record kind
  trace.take_record("element-latency, element=(string)broken");           // no time
  trace.set_recording(false);
  // Recording has stopped, so decoder stays at 1.0 ms; counted, this would pull its mean to 25.5.
  trace.take_record(record("decoder", 50'000'000));

  auto elements = trace.element_times();
  // convert, stream-encoder and decoder: the other record kind and the record without a time must
  // add no entry.
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_DOUBLE_EQ(elements["convert"].mean_ms, 3.0);
  EXPECT_EQ(elements["convert"].buffers, 2u);
  EXPECT_DOUBLE_EQ(elements["stream-encoder"].mean_ms, 5.0);

  auto stages = trace.stage_ms(20.0);
  EXPECT_DOUBLE_EQ(stages[static_cast<std::size_t>(Stage::Convert)], 3.0);
  EXPECT_DOUBLE_EQ(stages[static_cast<std::size_t>(Stage::Encode)], 5.0);
  EXPECT_DOUBLE_EQ(stages[static_cast<std::size_t>(Stage::Decode)], 1.0);
  // What the traced stages leave of the 20 ms mean: 20 - (3 + 5 + 1) = 11.
  EXPECT_DOUBLE_EQ(stages[static_cast<std::size_t>(Stage::Capture)], 11.0);
  // A mean below what the elements took leaves the capture at zero, not negative.
  EXPECT_DOUBLE_EQ(trace.stage_ms(5.0)[static_cast<std::size_t>(Stage::Capture)], 0.0);
}

TEST(StageTrace, TheHostsElementsMergeBesideTheViewersOfTheSameName) {
  StageTrace viewer(Side::Viewer);
  StageTrace host(Side::Host);
  viewer.set_recording(true);
  host.set_recording(true);
  viewer.take_record(record("queue0", 2'000'000));
  host.take_record(record("queue0", 4'000'000));
  host.take_record(record("stream-encoder", 6'000'000));
  // The two queue0 elements must stay apart through the merge, each counted by the side it was
  // traced on: 2 ms to Receive, 4 ms to Send. Joined under one name they would share a single mean
  // and stage.
  viewer.merge(host);
  auto stages = viewer.stage_ms(12.0);
  EXPECT_DOUBLE_EQ(stages[static_cast<std::size_t>(Stage::Receive)], 2.0);
  EXPECT_DOUBLE_EQ(stages[static_cast<std::size_t>(Stage::Send)], 4.0);
  EXPECT_DOUBLE_EQ(stages[static_cast<std::size_t>(Stage::Encode)], 6.0);
  // Both queue0 entries and stream-encoder.
  EXPECT_EQ(viewer.element_times().size(), 3u);
}

}  // namespace
}  // namespace tandor::bench
