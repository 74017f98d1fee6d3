// The time-limited run of a record pipeline and the report of the written file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "engine/src/gst/pipeline_helpers.hpp"
#include "engine/src/record/record_command.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine {
namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
const auto* const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

std::string write_file(const std::filesystem::path& path, size_t bytes) {
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  return path.string();
}

TEST(ReportWrittenFile, SizeInMebibytesOrCapturedNothing) {
  tandor::testing::TempFolder folder;
  std::string full = write_file(folder.path() / "r.mkv", 1572864);
  ::testing::internal::CaptureStdout();
  auto reported = report_written_file(full);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reported) << reported.error().full();
  EXPECT_EQ(out, "Wrote " + full + " (1.5 MB)\n");

  std::string empty = write_file(folder.path() / "empty.mkv", 0);
  for (const std::string& path : {empty, (folder.path() / "missing.mkv").string()}) {
    ::testing::internal::CaptureStdout();
    auto nothing = report_written_file(path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(nothing) << path;
    EXPECT_EQ(nothing.error().full(),
              "captured nothing (" + path +
                  " is empty or missing). X window capture only produces frames while the window is mapped on "
                  "screen - is it minimised or hidden?");
  }
}

GstPtr<GstElement> launch(const char* description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description, &error);
  EXPECT_EQ(error, nullptr) << error->message;
  if (error != nullptr) g_error_free(error);
  gst_object_ref_sink(pipeline);
  return adopt(pipeline);
}

GstState current_state(GstElement* pipeline) {
  GstState state = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline, &state, nullptr, 0);
  return state;
}

double seconds_of(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(WaitBusUntilEos, EndsOnTimeOnItsOwnEndOrOnAnErrorAndAlwaysStops) {
  // A stream that ends by itself ends the run long before the time is up; its end was already
  // taken from the bus, so only the drain's limit ends the drain.
  auto finite = launch("videotestsrc num-buffers=3 ! fakesink");
  Status ran;
  EXPECT_LT(seconds_of([&] { ran = wait_bus_until_eos(finite.get(), 30); }), 8.0);
  EXPECT_TRUE(ran) << ran.error().full();
  EXPECT_EQ(current_state(finite.get()), GST_STATE_NULL);

  // A live stream runs for the whole time, then drains its end of stream quickly.
  auto live = launch("videotestsrc is-live=true ! video/x-raw,framerate=30/1 ! fakesink");
  double took = seconds_of([&] { ran = wait_bus_until_eos(live.get(), 1); });
  EXPECT_TRUE(ran) << ran.error().full();
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(current_state(live.get()), GST_STATE_NULL);

  auto zero = launch("videotestsrc is-live=true ! fakesink");
  EXPECT_LT(seconds_of([&] { ran = wait_bus_until_eos(zero.get(), 0); }), 1.0);
  EXPECT_TRUE(ran) << ran.error().full();

  // An error on the bus ends the run with GStreamer's message and its debug detail.
  auto failing = launch("videotestsrc is-live=true ! identity error-after=3 ! fakesink");
  EXPECT_LT(seconds_of([&] { ran = wait_bus_until_eos(failing.get(), 30); }), 6.0);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().message().starts_with("Failed after iterations as requested. (")) << ran.error().full();
  EXPECT_TRUE(ran.error().message().ends_with(")"));
  EXPECT_NE(ran.error().message().find("identity"), std::string::npos) << "debug detail names the element";
  EXPECT_EQ(current_state(failing.get()), GST_STATE_NULL);
}

TEST(RecordPipeline, AnOutputFolderThatDoesNotExistFailsOnlyWhenStarted) {
  tandor::testing::TempFolder folder;
  std::string out = (folder.path() / "absent" / "r.mkv").string();
  CaptureSettings settings{.encoder = "x264enc", .window = 0, .bitrate = 2000, .fps = 30, .codec = VideoCodec::H264};
  auto pipeline = build_record_pipeline(settings, out);
  ASSERT_TRUE(pipeline) << pipeline.error().full();
  EXPECT_EQ(GST_BIN(pipeline->get())->numchildren, 3);
  EXPECT_EQ(current_state(pipeline->get()), GST_STATE_NULL);

  // The file sink's own error, not the bare state change: it names the path and the reason.
  auto ran = wait_bus_until_eos(pipeline->get(), 1);
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().full().starts_with("Could not open file \"" + out + "\" for writing. (")) << ran.error().full();
  EXPECT_NE(ran.error().full().find("No such file or directory"), std::string::npos) << ran.error().full();
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace tandor::engine
