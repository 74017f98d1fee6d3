// A share and a watch through a relay behind TLS, as the README deploys it: `tandor serve` on
// 127.0.0.1 behind the real nginx run from the repository's site file, and both engines told
// only wss://{name}/ws, a name of the relay's own that its test certificate is signed for.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "engine/tests/support/decoded_frames.hpp"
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

TEST(ShareBehindNginx, TheViewerRecordsTheSharedWindowThroughWss) {
  x11::testing::Xvfb display;
  ASSERT_TRUE(display.running()) << "Xvfb did not start";
  auto opened = x11::Connection::open(display.display());
  ASSERT_TRUE(opened) << opened.error().full();
  const auto shared = x11::testing::create_window(
      *opened, {.width = 320, .height = 240, .net_wm_name = "Shared game", .pid = static_cast<std::uint32_t>(getpid())});
  x11::testing::paint_window(*opened, shared, kPainted);

  tandor::testing::TempFolder home;
  tandor::testing::RelayProcess relay(tandor::testing::RelayProcess::Environment{{"TANDOR_TRUSTED_PROXIES", "127.0.0.1"}});
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  tandor::testing::NginxRelayProxy nginx(relay.port(), home.path());
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  const auto environment = [&](const std::string& name) {
    auto env = nginx.client_environment();
    env["DISPLAY"] = display.display();
    env["TANDOR_STUN_SERVER"] = "";
    env["APPDATA"] = (home.path() / name).string();
    env["TANDOR_MEDIA_DIAGNOSTICS"] = (home.path() / (name + "-media")).string();
    return env;
  };

  EngineProcess host({"host", "--hwnd", std::to_string(shared), "--server", nginx.relay_url(), "--codec", "h264",
                      "--fps", "30", "--no-audio"},
                     environment("host"));
  const std::string code = host.wait_for_share_code(30s);
  ASSERT_FALSE(code.empty()) << host.out() << host.err() << nginx.log();
  const auto recording = home.path() / "watched.mkv";
  EngineProcess watch({"watch", "--code", code, "--server", nginx.relay_url(), "--out", recording.string()},
                      environment("watch"));
  ASSERT_TRUE(watch.wait_for_out("[webrtc] receiving video", 60s))
      << "no video reached the viewer\n" << watch.out() << watch.err() << host.out() << host.err() << nginx.log();
  std::this_thread::sleep_for(2s);  // video reaches the recording

  host.send_signal(SIGTERM);
  EXPECT_EQ(watch.wait_exit(30s), 0) << watch.out() << watch.err();
  gst_init(nullptr, nullptr);
  auto frame = engine::testing::first_frame(recording.string());
  ASSERT_TRUE(frame) << "the recording holds no video";
  EXPECT_EQ(engine::testing::off_colour_pixels(*frame, kPainted), 0);
}

}  // namespace
}  // namespace tandor::engine::viewer
