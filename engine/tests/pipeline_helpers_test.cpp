/*
 * Checks how the pipeline helpers turn GStreamer failures into errors with readable text. Missing
 * pads, failed chain builds and failed starts are passed in as a null pointer or a `GError`, and
 * the tests compare the resulting messages. For a failing stop there is a small element type of
 * its own that refuses its last state change while a global flag is set.
 */
#include "engine/src/gst/pipeline_helpers.hpp"

#include <gtest/gtest.h>

namespace tandor::engine {
namespace {

// An element that refuses to go back to NULL, to see how a failed stop is reported.
struct StuckElement {
  // The parent must come first: GObject casts between the two types by treating their addresses as
  // the same.
  GstElement parent;
};
struct StuckElementClass {
  GstElementClass parent_class;
};
// Generates `stuck_element_get_type` and `stuck_element_parent_class`, and expects the class and
// instance init functions defined below under exactly these names.
G_DEFINE_TYPE(StuckElement, stuck_element, GST_TYPE_ELEMENT)

bool g_refuse_null = true;

// Refuses just the step from READY to NULL, and that only while the flag is set. Other transitions
// go to the parent class, without which the element could not reach READY.
GstStateChangeReturn stuck_change_state(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_READY_TO_NULL && g_refuse_null) return GST_STATE_CHANGE_FAILURE;
  return GST_ELEMENT_CLASS(stuck_element_parent_class)->change_state(element, transition);
}
void stuck_element_class_init(StuckElementClass* klass) { GST_ELEMENT_CLASS(klass)->change_state = stuck_change_state; }
void stuck_element_init(StuckElement*) {}

class PipelineHelpers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(PipelineHelpers, MissingPadBecomesTheGivenMessage) {
  GstPtr<GstElement> queue = adopt(gst_element_factory_make("queue", nullptr));
  ASSERT_TRUE(queue);
  EXPECT_TRUE(get_static_pad(queue.get(), "sink"));
  auto missing = require_element(get_static_pad(queue.get(), "nope"), "overlay has no sink pad");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "overlay has no sink pad");
  EXPECT_EQ(require_named_encoder(nullptr).error().full(), "capture chain has no named encoder");
}

TEST_F(PipelineHelpers, CaptureChainErrorsKeepTheCause) {
  GError* error = nullptr;
  GstElement* built = gst_parse_bin_from_description("no_such_element_here", TRUE, &error);
  auto result = capture_chain_build_error(built, error);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "failed to build capture chain");
  // The outer message and GStreamer's own cause beneath it.
  EXPECT_EQ(result.error().chain().size(), 2u);

  auto linked = capture_sink_link_error(fail("Failed to link elements"));
  EXPECT_EQ(linked.error().full(), "failed to link capture chain to file sink: Failed to link elements");
}

TEST_F(PipelineHelpers, AFailedStartKeepsGStreamersOwnMessage) {
  EXPECT_TRUE(gstreamer_init_result(true, nullptr));
  auto failed = gstreamer_init_result(
      false, g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "Error writing registry cache"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "Error writing registry cache");
  // With no `GError` to quote, a general message takes its place.
  EXPECT_EQ(gstreamer_init_result(false, nullptr).error().full(), "GStreamer could not be initialised");
}

TEST_F(PipelineHelpers, StopKeepsTheErrorThatEndedTheRun) {
  GstPtr<GstElement> clean = adopt(gst_pipeline_new(nullptr));
  gst_element_set_state(clean.get(), GST_STATE_READY);
  EXPECT_FALSE(stop_pipeline(std::nullopt, clean.get()));
  EXPECT_EQ(stop_pipeline(Error("bus error"), clean.get())->full(), "bus error");

  GstPtr<GstElement> stuck = adopt(static_cast<GstElement*>(g_object_new(stuck_element_get_type(), nullptr)));
  // READY first, because an element still in NULL would have no READY to NULL step to refuse.
  gst_element_set_state(stuck.get(), GST_STATE_READY);
  EXPECT_EQ(stop_pipeline(std::nullopt, stuck.get())->full(), "Element failed to change its state");
  Error start_and_join = join_errors(Error("no pad").context("start failed"), Error("worker did not stop"));
  // Context goes in front of its cause with a colon, and independent errors are joined by
  // semicolons in the order they arose, so the stop failure comes last and hides nothing.
  EXPECT_EQ(stop_pipeline(start_and_join, stuck.get())->full(),
            "start failed: no pad; worker did not stop; Element failed to change its state");
  g_refuse_null = false;  // let it be disposed cleanly
  // GStreamer requires an element to be in NULL before its last reference goes, which happens when
  // `stuck` leaves scope.
  gst_element_set_state(stuck.get(), GST_STATE_NULL);
}

}  // namespace
}  // namespace tandor::engine
