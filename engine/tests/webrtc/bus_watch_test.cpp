/*
 * Runs the bus handler and two pad probes against real GStreamer objects and checks what arrives
 * on stderr and stdout, in the failure channel, at the stage tracker and in the diagnostics log.
 * The fixture's pipeline is never started: its tests post messages by hand and read the receiver
 * straight afterwards, so they rely on the handler working in the posting thread. The probe tests
 * run short fakesrc pipelines to their end and stop them before reading any results.
 */
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/webrtc/bus_watch.hpp"
#include "engine/tests/webrtc/webrtc_test_support.hpp"

namespace tandor::engine::webrtc {
namespace {

using testing::CapturedStream;
using testing::RecordingTracker;

// A pipeline holding one element named "sink" that posts what the test asks it to.
class BusWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    // A new element starts with a floating reference; ref_sink turns it into a real one, which
    // adopt then owns.
    pipeline_ = adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("play"))));
    sink_ = gst_element_factory_make("fakesink", "sink");
    // The bin takes over the sink's floating reference, so the fixture must not release sink_
    // itself.
    gst_bin_add(GST_BIN(pipeline_.get()), sink_);
  }

  void post_error(const char* message, const char* debug) {
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, message);
    // The message keeps its own copies of the error and debug text, so the error is freed here.
    // Posting hands the message over, and it travels up through the pipeline to the bus.
    gst_element_post_message(sink_, gst_message_new_error(GST_OBJECT(sink_), error, debug));
    g_error_free(error);
  }

  void post_warning(const char* message, const char* debug) {
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, message);
    gst_element_post_message(sink_, gst_message_new_warning(GST_OBJECT(sink_), error, debug));
    g_error_free(error);
  }

  GstPtr<GstElement> pipeline_;
  // Borrowed from pipeline_, and dangling once pipeline_ is reset.
  GstElement* sink_ = nullptr;
};

TEST_F(BusWatchTest, ErrorIsReportedOnceWithThePostersPath) {
  auto tracker = std::make_shared<RecordingTracker>();
  auto handler = install_bus_handler(pipeline_.get(), "watch", tracker);
  ASSERT_TRUE(handler.has_value()) << handler.error().full();
  {
    CapturedStream err(STDERR_FILENO);
    post_error("device lost", "sink.c(12): render ()");
    EXPECT_EQ(err.finish(),
              "[watch] ERROR: GStreamer error from /GstPipeline:play/GstFakeSink:sink: device lost "
              "(sink.c(12): render ())\n");
  }
  auto failure = handler->receiver.try_recv();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, "/GstPipeline:play/GstFakeSink:sink");
  // The channel gets the printed text without its "[watch] ERROR: " prefix and newline.
  EXPECT_EQ(failure->text,
            "GStreamer error from /GstPipeline:play/GstFakeSink:sink: device lost (sink.c(12): render ())");
  // One posted error gives exactly one failure; a second entry would show up here.
  EXPECT_FALSE(handler->receiver.try_recv().has_value());
  EXPECT_EQ(tracker->events(), std::vector<StageEvent>{StageEvent::PlaybackFailed});
}

TEST_F(BusWatchTest, ErrorWithoutDebugTextEndsInEmptyParenthesesAndStaysOneLine) {
  // A null tracker is accepted: failures still reach the receiver, there is just no stage to
  // report to.
  auto handler = install_bus_handler(pipeline_.get(), "host", nullptr);
  ASSERT_TRUE(handler.has_value());
  post_error("no debug", nullptr);
  // Line breaks in the message and in the debug text both become spaces, so one failure cannot
  // spread over several lines of output.
  post_error("two\nlines", "a\nb");
  auto first = handler->receiver.try_recv();
  auto second = handler->receiver.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->text.ends_with(": no debug ()")) << first->text;
  EXPECT_TRUE(second->text.ends_with(": two lines (a b)")) << second->text;
}

TEST_F(BusWatchTest, ClosedViewerWindowAndClosedOutputWindowAreNoFailures) {
  auto tracker = std::make_shared<RecordingTracker>();
  auto handler = install_bus_handler(pipeline_.get(), "watch", tracker);
  ASSERT_TRUE(handler.has_value());
  {
    CapturedStream err(STDERR_FILENO);
    // Ignored because of its text alone, as the tracker's window is still open. It has to be
    // posted before close_window(), which would otherwise hide the reason.
    post_error("Output window was closed", nullptr);
    tracker->close_window();
    // An ordinary stream error, ignored this time because the tracker says the window is closed.
    post_error("Internal data stream error.", "after the window went");
    EXPECT_EQ(err.finish(), "");
  }
  EXPECT_FALSE(handler->receiver.try_recv().has_value());
  EXPECT_TRUE(tracker->events().empty());
}

TEST_F(BusWatchTest, WarningsAndEndOfStreamOnlyPrint) {
  auto handler = install_bus_handler(pipeline_.get(), "host", nullptr);
  ASSERT_TRUE(handler.has_value());
  {
    CapturedStream err(STDERR_FILENO);
    post_warning("frames dropped", nullptr);
    EXPECT_EQ(err.finish(), "[host] warning: frames dropped ()\n");
  }
  {
    // End of stream is printed to stdout while warnings go to stderr, so each needs a capture of
    // its own descriptor.
    CapturedStream out(STDOUT_FILENO);
    // A bin passes a sink's end of stream on only while playing; the bus takes it directly.
    auto bus = adopt(gst_element_get_bus(pipeline_.get()));
    gst_bus_post(bus.get(), gst_message_new_eos(GST_OBJECT(sink_)));
    EXPECT_EQ(out.finish(), "[host] end of stream\n");
  }
  // Covers both messages above: neither a warning nor the end of stream counts as a failure.
  EXPECT_FALSE(handler->receiver.try_recv().has_value());
  EXPECT_EQ(testing::diagnostics_lines({"\"event\":\"pipeline-eos\"", "\"role\":\"host\"", "\"payload\":{}"}, 1).size(),
            1u);
}

TEST_F(BusWatchTest, SecondInstallReplacesTheFirstHandler) {
  auto first = install_bus_handler(pipeline_.get(), "host", nullptr);
  auto second = install_bus_handler(pipeline_.get(), "host", nullptr);
  ASSERT_TRUE(first && second);
  // Both handlers are still alive here, so the first one's empty receiver shows that the bus no
  // longer calls it, not that it was destroyed.
  post_error("after the replacement", nullptr);
  EXPECT_TRUE(second->receiver.try_recv().has_value());
  EXPECT_FALSE(first->receiver.try_recv().has_value());
}

TEST_F(BusWatchTest, LatencyIsRecalculatedOnlyWhileThePipelineExists) {
  // The role is used by this test alone, so the line counts below are not mixed up with those of
  // other tests.
  auto handler = install_bus_handler(pipeline_.get(), "latency-host", nullptr);
  ASSERT_TRUE(handler.has_value());
  // This reference keeps the bus alive after the pipeline has been released.
  auto bus = adopt(gst_element_get_bus(pipeline_.get()));
  gst_bus_post(bus.get(), gst_message_new_latency(GST_OBJECT(sink_)));
  EXPECT_EQ(testing::diagnostics_lines({"\"event\":\"pipeline-latency-recalculated\"", "\"role\":\"latency-host\""}, 1)
                .size(),
            1u);

  // The bus outlives the pipeline here; its handler must not touch the freed pipeline.
  pipeline_.reset();
  // The source is null because sink_ went away with the pipeline.
  gst_bus_post(bus.get(), gst_message_new_latency(nullptr));
  // Posted after the latency message as a marker: once its line is in the log, a second latency
  // line would be there too, so the count of one below is final.
  gst_bus_post(bus.get(), gst_message_new_eos(nullptr));
  EXPECT_EQ(testing::diagnostics_lines({"\"event\":\"pipeline-eos\"", "\"role\":\"latency-host\""}, 1).size(), 1u);
  EXPECT_EQ(testing::diagnostics_lines({"\"event\":\"pipeline-latency-recalculated\"", "\"role\":\"latency-host\""}, 0)
                .size(),
            1u);
}

TEST(BusHandler, ElementWithoutBusIsRefused) {
  gst_init(nullptr, nullptr);
  // A pipeline creates its own bus, but a bare bin outside a pipeline has none.
  auto bin = adopt(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("loose"))));
  auto handler = install_bus_handler(bin.get(), "host", nullptr);
  ASSERT_FALSE(handler.has_value());
  EXPECT_EQ(handler.error().message(), "pipeline has no bus");
}

TEST(CaptureProgressProbe, CountsEveryBufferAndStoresItsTime) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  // With sync=false the sink does not wait for the clock, so all 25 buffers pass at once. The name
  // lets the test find the sink and its pad.
  auto pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(
      gst_parse_launch("fakesrc num-buffers=25 sizetype=fixed sizemax=16 ! fakesink name=out sync=false", &error))));
  ASSERT_NE(pipeline, nullptr);
  auto sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
  auto pad = adopt(gst_element_get_static_pad(sink.get(), "sink"));
  // A start in the past shows that the stored time is measured from it.
  CaptureRateCounters counters{std::chrono::steady_clock::now() - std::chrono::seconds(5),
                               std::make_shared<std::atomic<uint64_t>>(0), std::make_shared<std::atomic<uint64_t>>(0)};
  // The counters are shared pointers, so the probe and the test work on the same two numbers.
  install_capture_progress_probe(pad.get(), counters);

  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  auto bus = adopt(gst_element_get_bus(pipeline.get()));
  // Errors are awaited as well, so a broken pipeline fails the type check below instead of using
  // up the 10 seconds.
  GstMessage* done = gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
                                                GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(done), GST_MESSAGE_EOS);
  gst_message_unref(done);
  // Going to NULL stops the streaming thread, so the counters can no longer change when they are
  // read.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);

  EXPECT_EQ(counters.captured_frames->load(), 25u);
  // With the start 5 s in the past, a time measured from it is at least 5000 ms, while one
  // measured from the installation would be near zero. The upper bound catches a wrong unit: 5 s
  // in microseconds would be 5000000.
  EXPECT_GE(counters.last_frame_ms->load(), 5000u);
  EXPECT_LT(counters.last_frame_ms->load(), 60000u);
}

TEST(PreviewFirstFrameProbe, ReportsTheFirstBufferOnce) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  auto pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(
      gst_parse_launch("fakesrc num-buffers=5 sizetype=fixed sizemax=16 ! fakesink name=out sync=false", &error))));
  ASSERT_NE(pipeline, nullptr);
  auto sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
  auto pad = adopt(gst_element_get_static_pad(sink.get(), "sink"));
  auto tracker = std::make_shared<testing::RecordingTracker>();
  // The probe goes in before the pipeline plays, or the first buffer could pass unseen.
  install_preview_first_frame_probe(pad.get(), tracker);

  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  auto bus = adopt(gst_element_get_bus(pipeline.get()));
  GstMessage* done = gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
                                                GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(done, nullptr);
  gst_message_unref(done);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  // Five buffers pass the pad but only one event is recorded, so the probe must fall silent after
  // the first.
  EXPECT_EQ(tracker->events(), std::vector<StageEvent>{StageEvent::FirstVideoFrame});
}

}  // namespace
}  // namespace tandor::engine::webrtc
