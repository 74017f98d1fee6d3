// A friend on another home network: `tandor host` behind one masquerading router, `tandor watch
// --out` behind another, the relay and a STUN server (coturn) on the public network between them.
// The only route is the pair of server-reflexive candidates; without it the viewer must end
// with one clear error instead of waiting. The viewer's router can also cut the media path
// mid-stream, for a moment or for good.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "common/json/reader.hpp"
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

  // Everything start() made, in the order it goes, so the next case starts afresh.
  void stop() {
    watch_.reset();
    host_.reset();
    relay_.reset();
    stun_.reset();
    net_.reset();
    std::filesystem::remove_all(media_folder("watch"));
    std::filesystem::remove_all(media_folder("host"));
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

  // Frames the viewer had decoded by its last progress record.
  std::uint64_t decoded_frames() const {
    auto progress = watch_records("media-progress", 0);
    if (progress.empty()) return 0;
    const json::Value* stages = progress.back().find("progress");
    const json::Value* decoded = stages != nullptr ? stages->find("decoded") : nullptr;
    const json::Value* buffers = decoded != nullptr ? decoded->find("buffers") : nullptr;
    return buffers != nullptr && buffers->is_unsigned() ? buffers->as_unsigned() : 0;
  }

  // The payloads of the viewer's records of `event` made at or after `since` (ms since 1970).
  std::vector<json::Value> watch_records(std::string_view event, std::int64_t since) const {
    std::vector<json::Value> found;
    std::istringstream lines(read_folder(media_folder("watch")));
    for (std::string line; std::getline(lines, line);) {
      auto record = json::parse(line);
      if (!record || !record->is_object()) continue;
      const json::Value* name = record->find("event");
      const json::Value* at = record->find("at_unix_ms");
      if (name == nullptr || !name->is_string() || name->as_string() != event || at == nullptr || !at->is_unsigned()) continue;
      if (static_cast<std::int64_t>(at->as_unsigned()) < since) continue;
      if (const json::Value* payload = record->find("payload")) found.push_back(*payload);
    }
    return found;
  }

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
  // private UDP address only after the server-reflexive one, though that usually comes first (on
  // a busy machine the viewer's agent may tell the two the other way round).
  const std::string host_log = read_folder(media_folder("host"));
  auto first = [&](const std::string& direction, const std::string& action, const std::string& kind,
                   const std::string& transport) {
    return host_log.find("\"direction\":\"" + direction + "\",\"action\":\"" + action + "\",\"kind\":\"" + kind +
                         "\",\"transport\":\"" + transport + "\"");
  };
  EXPECT_NE(first("local", "gathered", "srflx", "tcp"), std::string::npos) << host_log;
  EXPECT_EQ(first("local", "signalled", "srflx", "tcp"), std::string::npos);
  ASSERT_NE(first("remote", "submitted", "host", "udp"), std::string::npos) << host_log;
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
    stop();
  }
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Media lost mid-stream. A 4 s cut of UDP is an outage: the picture comes back and the host keeps
// the viewer. A cut for good ends the viewer within 30 s of the last packet with one error that
// says the host is lost, and the host gives the viewer up in the same time. With everything cut,
// the relay's connection too, the relay cannot tell the host the viewer went: the host finds it
// by itself, and the viewer still ends with its error instead of waiting on the relay.
TEST_F(HomeNetworksJoin, ADeadMediaPathEndsTheViewerAndItsBranchButAShortOutageDoesNot) {
  using Cut = HomeNetworks::Cut;
  const struct {
    const char* name;
    Cut cut;
    bool outage_first;
  } cases[] = {
      {"UDP cut for good after a 4 s outage", Cut::Udp, true},
      {"everything cut for good", Cut::Everything, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(eventually([&] { return decoded_frames() > 0; }, 30s)) << "no picture\n" << told();
    std::this_thread::sleep_for(3s);

    if (c.outage_first) {
      ASSERT_TRUE(net_->cut_viewer_router(Cut::Udp)) << net_->failure();
      std::this_thread::sleep_for(4s);
      ASSERT_TRUE(net_->mend_viewer_router()) << net_->failure();
      const std::int64_t mended = unix_ms_now();
      ASSERT_TRUE(eventually([&] { return !watch_records("video-resumed", mended).empty(); }, 5s))
          << "the picture did not come back\n" << told();
      const json::Value* gap = watch_records("video-resumed", mended).front().find("gap_ms");
      ASSERT_TRUE(gap != nullptr && gap->is_unsigned());
      EXPECT_GE(gap->as_unsigned(), 3500u) << "the picture froze for the outage";
      std::this_thread::sleep_for(2s);
      EXPECT_FALSE(watch_->ended()) << told();
      EXPECT_EQ(host_->out().find(" left ("), std::string::npos) << told();
    }

    ASSERT_TRUE(net_->cut_viewer_router(c.cut)) << net_->failure();
    const auto cut = std::chrono::steady_clock::now();
    EXPECT_EQ(watch_->wait_exit(30s), 1) << told();
    const std::string err = watch_->err();
    EXPECT_NE(err.find("Error: the connection to the host was lost"), std::string::npos) << err;
    EXPECT_EQ(err.find("Error: "), err.rfind("Error: ")) << "one Error line\n" << err;
    const auto left_by = cut + 30s;
    EXPECT_TRUE(eventually([&] { return host_->out().find(" left (0 remaining)") != std::string::npos; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(left_by - std::chrono::steady_clock::now())))
        << "the host kept the viewer\n" << told();
    if (c.cut == Cut::Everything) {
      EXPECT_NE(host_->err().find("the connection to the viewer was lost"), std::string::npos) << told();
    }

    stop();
  }
}

}  // namespace
}  // namespace tandor::engine::viewer
