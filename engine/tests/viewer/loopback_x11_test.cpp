// `tandor loopback` on a private X server: the painted window goes through both webrtcbins and
// the viewer's receive chain into a file, or into a viewer window for a fixed time.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/tests/support/decoded_frames.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/bridged_namespaces.hpp"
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

  // In `network_namespace` when one is given.
  tandor::testing::ProcessResult loopback(std::vector<std::string> extra, const std::string& network_namespace = {}) {
    std::vector<std::string> args{tandor::testing::built_program("tandor"), "loopback", "--hwnd", std::to_string(window_),
                                  "--codec", "h264", "--fps", "30"};
    if (!network_namespace.empty()) args.insert(args.begin(), {"/usr/sbin/ip", "netns", "exec", network_namespace});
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

// A namespace with an address, so both peers gather a candidate, whose output is all dropped, so
// no check between them ever arrives: the transport never comes up, and the sending side holds
// the stream behind it. The run must still end soon after its time, and say that it failed.
TEST_F(LoopbackOnX11, PeersThatNeverConnectEndTheRunSoonAfterItsTimeWithAnError) {
  tandor::testing::BridgedNamespaces cut_off(1);
  ASSERT_TRUE(cut_off.ready()) << cut_off.failure() << " (needs root)";
  for (std::vector<std::string> nft : {std::vector<std::string>{"add", "table", "inet", "cut"},
                                       {"add", "chain", "inet", "cut", "out", "{ type filter hook output priority 0; policy drop; }"}}) {
    nft.insert(nft.begin(), {"/usr/sbin/ip", "netns", "exec", cut_off.name(0), "/usr/sbin/nft"});
    auto added = tandor::testing::run_process(nft);
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }
  const std::string out = (std::filesystem::path(folder_.path()) / "never.mkv").string();
  for (std::vector<std::string> output : {std::vector<std::string>{"--show"}, {"--out", out}}) {
    SCOPED_TRACE(output.front());
    output.insert(output.begin(), {"--seconds", "4"});
    const auto started = std::chrono::steady_clock::now();
    auto result = loopback(output, cut_off.name(0));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("Error: the two WebRTC peers never connected within 4 s"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Wrote "), std::string::npos) << result.out;
    // Start-up, the 4 s and at most 10 s of ending.
    EXPECT_LT(took, std::chrono::seconds(14)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

// The file sink's own error names the path and the system's reason.
TEST_F(LoopbackOnX11, AFileThatCannotBeOpenedFailsTheRunNamingItsPath) {
  const std::string out = (std::filesystem::path(folder_.path()) / "missing" / "l.mkv").string();
  auto result = loopback({"--seconds", "4", "--out", out});
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("Error: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(out), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tandor::engine
