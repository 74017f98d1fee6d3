/*
 * Checks how single media operations reach the diagnostics log: the JSON of a payload, the pair of
 * events around a timed step, and an event emitted on its own. The tests that read lines give the
 * writer a channel of their own, let the code under test write, then take the lines out in order
 * and parse them back.
 */
#include "engine/src/media_diagnostics/operation_events.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "engine/src/media_diagnostics/writer/line_channel.hpp"

namespace tandor::engine {
namespace {

using namespace std::chrono_literals;

// Members that were never set are dropped, but a set member is written even when it is zero or
// false, as duration_ms 0 and success false show.
TEST(OperationPayload, LeavesAbsentMembersOut) {
  struct Case {
    OperationPayload payload;
    const char* json;
  } cases[] = {
      {{.operation = "element-create", .element = "audio-decoder", .factory = "opusdec"},
       R"({"operation":"element-create","element":"audio-decoder","factory":"opusdec"})"},
      {{.operation = "pipeline-add", .element = "video-sink", .factory = "xvimagesink", .duration_ms = 3,
        .success = false},
       R"({"operation":"pipeline-add","element":"video-sink","factory":"xvimagesink","duration_ms":3,"success":false})"},
      {{.operation = "link-video-receive-elements", .duration_ms = 0, .success = true},
       R"({"operation":"link-video-receive-elements","duration_ms":0,"success":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(operation_payload_json(c.payload), c.json);
}

// A writer of its own, so the test reads exactly the lines it caused.
struct OwnLog {
  // Must stay ahead of the writer: members are initialised in order, and the writer is built from
  // this channel.
  std::shared_ptr<LineChannel> channel = std::make_shared<LineChannel>(16);
  MediaDiagnosticsWriter writer{MediaDiagnosticsSettings{}, channel};

  // Takes the next line off the channel. A missing line is recorded as a failure and replaced by
  // the text null, so the parser still has input and the caller gets a null value.
  json::Value next() {
    auto line = channel->recv();
    EXPECT_TRUE(line.has_value());
    auto parsed = json::parse(line.value_or("null"));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(json::Value());
  }
};

std::string payload_of(const json::Value& line) { return json::to_json(*line.find("payload")); }

TEST(TimedOperation, BracketsTheStepAndRecordsAFailure) {
  OwnLog log;
  int runs = 0;
  GstElement* created = timed_operation(&log.writer, "watch",
                                        {.operation = "element-create", .element = "video-decoder", .factory = "nope"},
                                        [&]() -> GstElement* {
                                          ++runs;
                                          // Gives the duration a known floor: sleep_for does not
                                          // return early, so even cut to whole milliseconds it
                                          // must come to 15 or more.
                                          std::this_thread::sleep_for(15ms);
                                          // A null pointer counts as a failed step. It is logged
                                          // as success false and still handed back to the caller.
                                          return nullptr;
                                        });
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(runs, 1);

  json::Value started = log.next();
  EXPECT_EQ(started.find("event")->as_string(), "operation-started");
  EXPECT_EQ(started.find("role")->as_string(), "watch");
  EXPECT_EQ(payload_of(started), R"({"operation":"element-create","element":"video-decoder","factory":"nope"})");

  json::Value finished = log.next();
  EXPECT_EQ(finished.find("event")->as_string(), "operation-finished");
  const json::Value& payload = *finished.find("payload");
  EXPECT_GE(payload.find("duration_ms")->as_unsigned(), 15u);
  EXPECT_FALSE(payload.find("success")->as_bool());
  // The outcome comes after the members that the started event already had.
  EXPECT_EQ(payload.as_object().back().key, "success");
}

TEST(TimedOperation, HandsBackTheStepsValue) {
  OwnLog log;
  int linked = timed_operation(&log.writer, "loopback", {.operation = "link-audio-receive-elements"},
                               [] { return TRUE; });
  EXPECT_EQ(linked, TRUE);
  // Discards the started line, since the finished one is what matters here.
  log.next();
  json::Value finished = log.next();
  EXPECT_TRUE(finished.find("payload")->find("success")->as_bool());
  // The payload named no element, so the member is absent and find returns a null pointer.
  EXPECT_EQ(finished.find("payload")->find("element"), nullptr);
}

TEST(TimedOperation, WithoutAWriterOnlyRunsTheStep) {
  int runs = 0;
  // The step must not depend on logging: with a null writer it still runs once and its value comes
  // back.
  bool done = timed_operation(static_cast<const MediaDiagnosticsWriter*>(nullptr), "watch", {.operation = "x"}, [&] {
    ++runs;
    return true;
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(runs, 1);
}

TEST(OperationEvent, ClosedWriterDropsTheEvent) {
  OwnLog log;
  log.writer.drop_sender();
  emit_operation_event(log.writer, "operation-started", "watch", {.operation = "x"});
  // With the sender gone, recv returns empty instead of waiting for a line, so the test can check
  // that nothing was queued without needing a timeout.
  EXPECT_FALSE(log.channel->recv().has_value());
}

}  // namespace
}  // namespace tandor::engine
