// A friend on another home network: `tandor host` behind one masquerading router, `tandor watch
// --out` behind another, the relay and a STUN server (coturn) on the public network between them.
// The only route is the pair of server-reflexive candidates; without it the viewer must end
// with one clear error instead of waiting.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/eventually.hpp"
#include "engine/tests/support/decoded_frames.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/windows.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/home_networks.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;
using tandor::testing::eventually;
using tandor::testing::EngineProcess;
using tandor::testing::HomeNetworks;
using tandor::testing::read_folder;

constexpr std::uint32_t kPainted = 0x2080c0;
constexpr const char* kStunPort = "3478";
constexpr const char* kRelayAddress = "198.51.100.1:9000";

std::string stun_url() { return std::string("stun://") + HomeNetworks::kPublicAddress + ":" + kStunPort; }

struct Stage {
  bool host_stun = true;
  bool viewer_stun = true;
  bool symmetric_viewer_router = false;
};

class HomeNetworksJoin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
    ASSERT_TRUE(display_.running()) << "Xvfb did not start";
    auto opened = x11::Connection::open(display_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
    shared_ = x11::testing::create_window(
        *connection_, {.width = 320, .height = 240, .net_wm_name = "Shared game", .pid = static_cast<std::uint32_t>(getpid())});
    x11::testing::paint_window(*connection_, shared_, kPainted);
  }

  EngineProcess::Environment environment(const std::string& name, bool stun) const {
    return {{"DISPLAY", display_.display()},
            {"TANDOR_STUN_SERVER", stun ? stun_url() : ""},
            {"APPDATA", (home_.path() / name).string()},
            {"TANDOR_MEDIA_DIAGNOSTICS", media_folder(name).string()}};
  }

  std::filesystem::path media_folder(const std::string& name) const { return home_.path() / (name + "-media"); }
  std::filesystem::path recording() const { return home_.path() / "watched.mkv"; }

  // The networks, the public side's services and the host; the viewer's `tandor watch` is the
  // one thing left to start.
  void start(const Stage& stage) {
    net_.emplace(tandor::testing::HomeNetworksOptions{.symmetric_viewer_router = stage.symmetric_viewer_router});
    ASSERT_TRUE(net_->ready()) << net_->failure();
    stun_.emplace(std::vector<std::string>{"-n", "-S", "-z", "--no-cli", "--no-tls", "--no-dtls", "-L",
                                           HomeNetworks::kPublicAddress, "-p", kStunPort, "--log-file=stdout",
                                           "--simple-log"},
                  EngineProcess::Environment{}, net_->public_side(), "/usr/bin/turnserver");
    relay_.emplace(std::vector<std::string>{"serve", "--addr", kRelayAddress}, EngineProcess::Environment{},
                   net_->public_side());
    ASSERT_TRUE(relay_->wait_for_out("tandor relay listening", 20s)) << relay_->out() << relay_->err();
    host_.emplace(std::vector<std::string>{"host", "--hwnd", std::to_string(shared_), "--server", url(), "--codec",
                                           "h264", "--fps", "30", "--no-audio"},
                  environment("host", stage.host_stun), net_->host_home());
    code_ = host_->wait_for_share_code(30s);
    ASSERT_FALSE(code_.empty()) << host_->out() << host_->err();
    watch_.emplace(std::vector<std::string>{"watch", "--code", code_, "--server", url(), "--out", recording().string()},
                   environment("watch", stage.viewer_stun), net_->viewer_home());
  }

  // The viewer's first record of the pair ICE selected, or empty.
  std::string route_taken() const {
    const std::string log = read_folder(media_folder("watch"));
    const auto at = log.find("\"selected\":true");
    if (at == std::string::npos) return {};
    const auto start = log.rfind('\n', at);
    return log.substr(start == std::string::npos ? 0 : start + 1, log.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
  }

  static std::string url() { return std::string("ws://") + kRelayAddress + "/ws"; }

  // The viewer's whole account, for a failure message.
  std::string told() const {
    return "watch:\n" + watch_->out() + watch_->err() + "host:\n" + host_->out() + host_->err();
  }

  x11::testing::Xvfb display_;
  std::optional<x11::Connection> connection_;
  x11::WindowId shared_ = 0;
  tandor::testing::TempFolder home_;
  std::optional<HomeNetworks> net_;
  std::optional<EngineProcess> stun_;
  std::optional<EngineProcess> relay_;
  std::optional<EngineProcess> host_;
  std::optional<EngineProcess> watch_;
  std::string code_;
};

TEST_F(HomeNetworksJoin, RecordsTheShareOverServerReflexiveCandidates) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(eventually([&] { return !route_taken().empty(); }, 30s))
      << "the viewer never connected\n" << told() << read_folder(media_folder("watch"));
  // The two homes' own addresses lead nowhere from each other: the route runs between the
  // addresses the routers show outside.
  const std::string route = route_taken();
  EXPECT_NE(route.find("\"local\":{\"kind\":\"srflx\",\"transport\":\"udp\""), std::string::npos) << route;
  EXPECT_NE(route.find("\"remote\":{\"kind\":\"srflx\",\"transport\":\"udp\""), std::string::npos) << route;
  std::this_thread::sleep_for(2s);  // video reaches the recording

  // What made the route quick to find. The host offered no TCP server-reflexive candidate,
  // which no router can carry, though it gathered them; and it handed its agent the viewer's
  // private UDP address only after the server-reflexive one, though that came first.
  const std::string host_log = read_folder(media_folder("host"));
  auto first = [&](const std::string& direction, const std::string& action, const std::string& kind,
                   const std::string& transport) {
    return host_log.find("\"direction\":\"" + direction + "\",\"action\":\"" + action + "\",\"kind\":\"" + kind +
                         "\",\"transport\":\"" + transport + "\"");
  };
  EXPECT_NE(first("local", "gathered", "srflx", "tcp"), std::string::npos) << host_log;
  EXPECT_EQ(first("local", "signalled", "srflx", "tcp"), std::string::npos);
  ASSERT_NE(first("remote", "submitted", "host", "udp"), std::string::npos) << host_log;
  EXPECT_LT(first("remote", "signalled", "host", "udp"), first("remote", "signalled", "srflx", "udp"));
  EXPECT_GT(first("remote", "submitted", "host", "udp"), first("remote", "submitted", "srflx", "udp"));

  host_->send_signal(SIGTERM);
  EXPECT_EQ(watch_->wait_exit(30s), 0) << told();
  auto frame = engine::testing::first_frame(recording().string());
  ASSERT_TRUE(frame) << "the recording holds no video";
  EXPECT_EQ(frame->width, 320);
  EXPECT_EQ(frame->height, 240);
  EXPECT_EQ(engine::testing::off_colour_pixels(*frame, kPainted), 0);
}

// Each stage leaves no pair of candidates that reaches the other home: the viewer says so and
// ends, rather than waiting on a route that cannot come.
TEST_F(HomeNetworksJoin, WithoutAUsableRouteTheViewerEndsWithOneError) {
  const struct {
    const char* name;
    Stage stage;
  } cases[] = {
      {"no STUN", {.host_stun = false, .viewer_stun = false}},
      {"symmetric viewer router", {.symmetric_viewer_router = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start(c.stage));
    EXPECT_EQ(watch_->wait_exit(60s), 1) << told();
    const std::string err = watch_->err();
    EXPECT_NE(err.find("Error: "), std::string::npos) << err;
    EXPECT_EQ(err.find("Error: "), err.rfind("Error: ")) << "one Error line\n" << err;
    EXPECT_EQ(read_folder(media_folder("watch")).find("\"event\":\"first-video-frame\""), std::string::npos);
    watch_.reset();
    host_.reset();
    relay_.reset();
    stun_.reset();
    net_.reset();
    std::filesystem::remove_all(media_folder("watch"));
  }
}

}  // namespace
}  // namespace tandor::engine::viewer
