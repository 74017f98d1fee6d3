// `tandor loopback` on a private X server: the painted window goes through both webrtcbins and
// the viewer's receive chain into a file, or into a viewer window for a fixed time.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/tests/support/decoded_frames.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine {
namespace {

constexpr std::uint32_t kPainted = 0x20b050;

class LoopbackOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    auto opened = x11::Connection::open(server_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
    window_ = x11::testing::create_window(*connection_, {.width = 640, .height = 480, .net_wm_name = "Looped game"});
    x11::testing::paint_window(*connection_, window_, kPainted);
  }

  tandor::testing::ProcessResult loopback(std::vector<std::string> extra) {
    std::vector<std::string> args{tandor::testing::built_program("tandor"), "loopback", "--hwnd", std::to_string(window_),
                                  "--codec", "h264", "--fps", "30"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tandor::testing::run_process(
        args, {.env = {{"DISPLAY", server_.display()}, {"TANDOR_STUN_SERVER", ""}}, .timeout_seconds = 120});
  }

  x11::testing::Xvfb server_;
  std::optional<x11::Connection> connection_;
  x11::WindowId window_ = 0;
  tandor::testing::TempFolder folder_;
};

TEST_F(LoopbackOnX11, WritesTheWindowThroughBothPeers) {
  const std::string out = (std::filesystem::path(folder_.path()) / "l.mkv").string();
  auto result = loopback({"--seconds", "5", "--out", out});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Loopback hwnd " + std::to_string(window_) + " as H264 at "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[webrtc] negotiation complete"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[webrtc] receiving video"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Wrote " + out + " ("), std::string::npos) << result.out;

  auto frame = engine::testing::first_frame(out);
  ASSERT_TRUE(frame) << "no decodable frame in " << out;
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->height, 480);
  EXPECT_EQ(engine::testing::off_colour_pixels(*frame, kPainted), 0);
}

TEST_F(LoopbackOnX11, ShowsTheStreamInAWindowForTheGivenTime) {
  auto result = loopback({"--seconds", "4", "--show"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[webrtc] receiving video"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Wrote "), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tandor::engine
