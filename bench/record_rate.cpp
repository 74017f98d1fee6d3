// Record rate: `tandor record --codec h265 --fps 60` of a 1280x720 window that changes every
// frame, for 10 s, on a private Xvfb. Prints the frames per second that reached the file; a
// software encoder at too slow a preset falls far below the 60 asked for.
// Usage: bench_record_rate <path of tandor>
#include <gst/gst.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/x11/tests/moving_bars.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kSeconds = 10;

// Video frames in a Matroska file, counted after demuxing.
long long frames_in(const std::string& path) {
  std::string description = "filesrc location=\"" + path + "\" ! matroskademux ! fakesink name=count signal-handoffs=true";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) return -1;
  if (error != nullptr) g_error_free(error);
  long long frames = 0;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "count");
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer counter) {
                     ++*static_cast<long long*>(counter);
                   }),
                   &frames);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <path of tandor>\n", argv[0]);
    return 2;
  }
  gst_init(nullptr, nullptr);
  tandor::x11::testing::Xvfb server;
  if (!server.running()) return std::fprintf(stderr, "Xvfb did not start\n"), 1;
  auto connection = tandor::x11::Connection::open(server.display());
  if (!connection) return std::fprintf(stderr, "%s\n", connection.error().full().c_str()), 1;
  auto window = tandor::x11::testing::create_window(
      *connection, {.width = kWidth, .height = kHeight, .net_wm_name = "Record rate", .pid = static_cast<std::uint32_t>(getpid())});
  tandor::x11::testing::MovingBars painter(server.display(), window, kWidth, kHeight);

  tandor::testing::TempFolder folder;
  std::string out = (folder.path() / "rate.mkv").string();
  auto run = tandor::testing::run_process({argv[1], "record", "--hwnd", std::to_string(window), "--codec", "h265", "--fps",
                                           "60", "--seconds", std::to_string(kSeconds), "--out", out},
                                          {.env = {{"DISPLAY", server.display()}}, .timeout_seconds = 120});
  if (run.exit_code != 0) return std::fprintf(stderr, "record failed:\n%s%s", run.out.c_str(), run.err.c_str()), 1;
  long long frames = frames_in(out);
  std::printf("record, %dx%d, H.265 at --fps 60 for %d s: %lld frames, %.1f fps\n", kWidth, kHeight, kSeconds, frames,
              static_cast<double>(frames) / kSeconds);
  return 0;
}
