// The preview's pipeline in process, on a private X server.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/src/media/gst_properties.hpp"
#include "engine/src/preview/preview_pipeline.hpp"
#include "engine/src/viewer/window/playback_window.hpp"
#include "platform/x11/tests/xvfb.hpp"

namespace tandor::engine::preview {
namespace {

using namespace std::chrono_literals;

// The sink's count of frames `field` ("rendered" or "dropped").
std::uint64_t sink_count(GstElement* pipeline, const char* field) {
  std::uint64_t total = 0;
  GstIterator* sinks = gst_bin_iterate_sinks(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
    GstStructure* stats = nullptr;
    g_object_get(g_value_get_object(&item), "stats", &stats, nullptr);
    guint64 value = 0;
    if (stats && gst_structure_get_uint64(stats, field, &value)) total += value;
    if (stats) gst_structure_free(stats);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(sinks);
  return total;
}

// 4K snow takes several 60 fps frame times to make, so its frames are behind the clock from the
// first: the window shows each as it comes, where as late frames it would drop all but about one
// a second.
TEST(PreviewPipeline, APatternSlowerThanItsRateKeepsReachingTheWindow) {
  x11::testing::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  gst_init(nullptr, nullptr);
  auto window = viewer::start_playback_window("tandor - preview", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();
  const viewer::PlaybackWindowHandles& handles = window->handles();
  auto pipeline = run_preview({3840, 2160, 60, "snow", std::nullopt}, handles, false);
  ASSERT_TRUE(pipeline) << pipeline.error().full();
  ASSERT_NE(gst_element_set_state(pipeline->get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  viewer::request_window_reveal(handles.tracker());

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sink_count(pipeline->get(), "rendered") < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(sink_count(pipeline->get(), "rendered"), 5u);
  EXPECT_EQ(sink_count(pipeline->get(), "dropped"), 0u);
  gst_element_set_state(pipeline->get(), GST_STATE_NULL);
}

// The pattern is the test source's property: a name videotestsrc knows is set as it is, and any
// other text, pipeline syntax included, is refused whole instead of building more elements.
TEST(PreviewPipeline, ThePatternIsTheTestSourcesPropertyAndNeverPipelineText) {
  x11::testing::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  gst_init(nullptr, nullptr);
  auto window = viewer::start_playback_window("tandor - preview", false, 0, 640, 360);
  ASSERT_TRUE(window) << window.error().full();

  auto ball = run_preview({640, 360, 30, "ball", std::nullopt}, window->handles(), false);
  ASSERT_TRUE(ball) << ball.error().full();
  // The bin looks into the source bin it holds.
  GstPtr<GstElement> test_source = adopt(gst_bin_get_by_name(GST_BIN(ball->get()), "pattern"));
  ASSERT_TRUE(test_source);
  EXPECT_EQ(enum_nick(G_OBJECT(test_source.get()), "pattern"), "ball");

  const std::string planted = "smpte ! fakesink name=planted";
  auto refused = run_preview({640, 360, 30, planted, std::nullopt}, window->handles(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(),
            "failed to build the preview source: " +
                preview_source_description({640, 360, 30, planted, std::nullopt}) +
                ": videotestsrc has no pattern \"smpte ! fakesink name=planted\"");
}

}  // namespace
}  // namespace tandor::engine::preview
