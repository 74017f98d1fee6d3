// A share and a watch through a relay behind TLS, as the README deploys it: `tandor serve` on
// 127.0.0.1 behind the real nginx run from the repository's site file, and both engines told
// only wss://{name}/ws, a name of the relay's own that its test certificate is signed for.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "engine/tests/support/decoded_frames.hpp"
#include "engine/tests/support/lost_relay.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/windows.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/nginx_relay_proxy.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;
using tandor::testing::EngineProcess;

constexpr std::uint32_t kPainted = 0x30a050;

// A share with one viewer recording it, both engines told only the proxy's wss:// address.
class ShareBehindNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.running()) << "Xvfb did not start";
    auto opened = x11::Connection::open(display_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
    const auto shared = x11::testing::create_window(
        *connection_, {.width = 320, .height = 240, .net_wm_name = "Shared game", .pid = static_cast<std::uint32_t>(getpid())});
    x11::testing::paint_window(*connection_, shared, kPainted);
    ASSERT_NE(relay_.port(), 0) << "the relay did not start";
    nginx_.emplace(relay_.port(), home_.path());
    ASSERT_TRUE(nginx_->running()) << nginx_->failure();

    host_.emplace(std::vector<std::string>{"host", "--hwnd", std::to_string(shared), "--server", nginx_->relay_url(),
                                           "--codec", "h264", "--fps", "30", "--no-audio"},
                  environment("host"));
    const std::string code = host_->wait_for_share_code(30s);
    ASSERT_FALSE(code.empty()) << host_->out() << host_->err() << nginx_->log();
    watch_.emplace(std::vector<std::string>{"watch", "--code", code, "--server", nginx_->relay_url(), "--out", recording().string()},
                   environment("watch"));
    ASSERT_TRUE(watch_->wait_for_out("[webrtc] receiving video", 60s))
        << "no video reached the viewer\n" << watch_->out() << watch_->err() << host_->out() << host_->err() << nginx_->log();
    std::this_thread::sleep_for(2s);  // video reaches the recording
  }

  EngineProcess::Environment environment(const std::string& name) {
    auto env = nginx_->client_environment();
    env["DISPLAY"] = display_.display();
    env["TANDOR_STUN_SERVER"] = "";
    env["APPDATA"] = (home_.path() / name).string();
    env["TANDOR_MEDIA_DIAGNOSTICS"] = (home_.path() / (name + "-media")).string();
    return env;
  }

  std::filesystem::path recording() const { return home_.path() / "watched.mkv"; }

  x11::testing::Xvfb display_;
  std::optional<x11::Connection> connection_;
  tandor::testing::TempFolder home_;
  tandor::testing::RelayProcess relay_{tandor::testing::RelayProcess::Environment{{"TANDOR_TRUSTED_PROXIES", "127.0.0.1"}}};
  std::optional<tandor::testing::NginxRelayProxy> nginx_;
  std::optional<EngineProcess> host_;
  std::optional<EngineProcess> watch_;
};

TEST_F(ShareBehindNginx, TheViewerRecordsTheSharedWindowThroughWss) {
  host_->send_signal(SIGTERM);
  EXPECT_EQ(watch_->wait_exit(30s), 0) << watch_->out() << watch_->err();
  gst_init(nullptr, nullptr);
  auto frame = engine::testing::first_frame(recording().string());
  ASSERT_TRUE(frame) << "the recording holds no video";
  EXPECT_EQ(engine::testing::off_colour_pixels(*frame, kPainted), 0);
}

// Behind the proxy the relay's end reaches the engines as the proxy closing their connections:
// still a lost relay, never a stream that ended.
TEST_F(ShareBehindNginx, TheRelayKilledBehindTheProxyEndsHostAndViewerWithTheLine) {
  relay_.kill();
  engine::testing::expect_relay_lost({&*host_, &*watch_}, nginx_->relay_url(), "", std::chrono::steady_clock::now(), 15s);
  EXPECT_EQ(watch_->out().find("[watch-status] ended"), std::string::npos) << "the stream did not end, the relay went";
}

}  // namespace
}  // namespace tandor::engine::viewer
