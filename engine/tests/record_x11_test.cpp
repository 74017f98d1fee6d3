// `tandor record` against a private X server: the file it writes is decoded and compared with
// the painted window.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

// Last, and without its Status macro: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#undef Status

namespace tandor::engine {
namespace {

using x11::testing::create_window;
using x11::testing::paint_window;

constexpr std::uint32_t kPainted = 0x28a0dc;  // RGB 40, 160, 220

struct Frame {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> rgb;
};

// The first decoded frame of a Matroska file, as packed RGB.
std::optional<Frame> first_frame(const std::string& path) {
  std::string description = "filesrc location=\"" + path +
                            "\" ! matroskademux ! decodebin ! videoconvert ! video/x-raw,format=RGB ! "
                            "appsink name=frames sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return std::nullopt;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* sample = nullptr;
  g_signal_emit_by_name(sink, "try-pull-sample", static_cast<GstClockTime>(10 * GST_SECOND), &sample);
  std::optional<Frame> frame;
  if (sample != nullptr) {
    const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    Frame f;
    gst_structure_get_int(caps, "width", &f.width);
    gst_structure_get_int(caps, "height", &f.height);
    f.stride = (f.width * 3 + 3) / 4 * 4;  // GStreamer's default RGB row alignment
    GstMapInfo map{};
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      f.rgb.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
      frame = std::move(f);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return frame;
}

// Pixels on a coarse grid that stray from the painted colour by more than the codec's error.
int off_colour_pixels(const Frame& frame) {
  int off = 0;
  const int wanted[3] = {static_cast<int>(kPainted >> 16), static_cast<int>((kPainted >> 8) & 0xff),
                         static_cast<int>(kPainted & 0xff)};
  for (int y = 0; y < frame.height; y += 16) {
    for (int x = 0; x < frame.width; x += 16) {
      const std::uint8_t* p = frame.rgb.data() + static_cast<size_t>(y) * frame.stride + static_cast<size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(p[c] - wanted[c]) > 12) {
          ++off;
          break;
        }
      }
    }
  }
  return off;
}

class RecordOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    auto opened = x11::Connection::open(server_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
  }

  tandor::testing::ProcessResult tandor_record(std::int64_t hwnd, const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{tandor::testing::built_program("tandor"), "record", "--hwnd", std::to_string(hwnd),
                                  "--out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    return tandor::testing::run_process(args, {.env = {{"DISPLAY", server_.display()}}, .timeout_seconds = 120});
  }

  const x11::Connection& conn() const { return *connection_; }

  x11::testing::Xvfb server_;
  std::optional<x11::Connection> connection_;
  tandor::testing::TempFolder folder_;
};

TEST_F(RecordOnX11, RecordsThePaintedWindowAtItsOwnSize) {
  auto window = create_window(conn(), {.x = 200, .y = 100, .width = 640, .height = 480, .net_wm_name = "Painted",
                                       .pid = static_cast<std::uint32_t>(getpid())});
  paint_window(conn(), window, kPainted);
  std::string out = (folder_.path() / "r.mkv").string();

  auto r = tandor_record(static_cast<std::int64_t>(window), out, {"--seconds", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The bitrate follows the window's own size.
  EXPECT_NE(r.out.find(" kbps for 640x480 at "), std::string::npos) << r.out;
  std::regex summary("Recording hwnd " + std::to_string(window) + " as H26[45] at [0-9]+ kbps / [0-9]+ fps -> " + out +
                     "\n");
  EXPECT_TRUE(std::regex_search(r.out, summary)) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nWrote " + out + " \\([0-9]+\\.[0-9] MB\\)\n$"))) << r.out;

  auto frame = first_frame(out);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->height, 480);
  EXPECT_EQ(off_colour_pixels(*frame), 0);
}

TEST_F(RecordOnX11, RecordsTheWholeDisplay) {
  auto window = create_window(conn(), {.width = 640, .height = 480, .net_wm_name = "Painted"});
  paint_window(conn(), window, kPainted);
  std::string out = (folder_.path() / "display.mkv").string();

  auto r = tandor_record(0, out, {"--seconds", "2", "--fps", "10", "--codec", "h264"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Video bitrate set automatically to 3000 kbps for 1920x1080 at 10 fps.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Recording hwnd 0 as H264 at 3000 kbps / 10 fps -> " + out + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nWrote " + out + " ("), std::string::npos) << r.out;

  auto frame = first_frame(out);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1920);
  EXPECT_EQ(frame->height, 1080);
  // The painted window sits in the top-left corner; the rest of the screen is not its colour.
  const std::uint8_t* inside = frame->rgb.data() + static_cast<size_t>(240) * frame->stride + 320 * 3;
  EXPECT_NEAR(inside[0], 40, 12);
  EXPECT_NEAR(inside[1], 160, 12);
  EXPECT_NEAR(inside[2], 220, 12);
  const std::uint8_t* outside = frame->rgb.data() + static_cast<size_t>(800) * frame->stride + 1500 * 3;
  EXPECT_GT(std::abs(outside[2] - 220) + std::abs(outside[1] - 160), 60);
}

TEST_F(RecordOnX11, AWindowThatDoesNotExistIsOneErrorAndNoFile) {
  auto window = create_window(conn(), {.net_wm_name = "Gone"});
  XDestroyWindow(conn().display(), window);
  XSync(conn().display(), False);
  std::string out = (folder_.path() / "none.mkv").string();

  auto r = tandor_record(static_cast<std::int64_t>(window), out, {"--seconds", "1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: window " + std::to_string(window) + " does not exist\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace tandor::engine
