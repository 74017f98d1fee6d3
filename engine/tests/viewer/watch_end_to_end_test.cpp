// The main road: `tandor serve`, `tandor host` sharing a painted window and `tandor watch`
// showing it in the viewer window with sound, first on one machine's loopback, then with the
// three programs in network namespaces of their own so that ICE must use interface addresses.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tests/support/eventually.hpp"
#include "engine/tests/support/decoded_frames.hpp"
#include "engine/tests/support/lost_relay.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/windows.hpp"
#include "tests/support/bridged_namespaces.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/websocket_test_peer.hpp"
#include "tests/support/temp_folder.hpp"

// Xlib last: its macros would otherwise rewrite the headers above.
#include <X11/Xlib.h>

namespace tandor::engine::viewer {
namespace {

using namespace std::chrono_literals;
using tandor::testing::eventually;
using tandor::testing::EngineProcess;
using tandor::testing::read_folder;

constexpr std::uint32_t kPainted = 0xd04020;
constexpr int kCentreBox = 96;

// Pixels of the window's centre that are not the shared window's colour.
int off_colour_in_centre(const engine::testing::Frame& picture) {
  engine::testing::Frame centre{.width = kCentreBox, .height = kCentreBox, .stride = kCentreBox * 3, .rgb = {}};
  const int left = picture.width / 2 - kCentreBox / 2;
  const int top = picture.height / 2 - kCentreBox / 2;
  for (int y = top; y < top + kCentreBox; ++y) {
    const auto* row = picture.rgb.data() + static_cast<std::size_t>(y) * picture.stride + static_cast<std::size_t>(left) * 3;
    centre.rgb.insert(centre.rgb.end(), row, row + kCentreBox * 3);
  }
  return engine::testing::off_colour_pixels(centre, kPainted);
}

// Pixels of the box (left, top, size) that lean to the overlay's warm white: the shared window's
// colour has little green or blue.
int ink_pixels(const engine::testing::Frame& picture, int left, int top, int size) {
  int count = 0;
  for (int y = std::max(top, 0); y < std::min(top + size, picture.height); ++y) {
    for (int x = std::max(left, 0); x < std::min(left + size, picture.width); ++x) {
      const auto* p = picture.rgb.data() + static_cast<std::size_t>(y) * picture.stride + static_cast<std::size_t>(x) * 3;
      if (p[1] > 120 && p[2] > 100) ++count;
    }
  }
  return count;
}

class WatchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    ASSERT_TRUE(pulse_.running()) << pulse_.failure();
    auto opened = x11::Connection::open(server_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
    // Small and in the corner, clear of the centred viewer window: with no compositor, capturing a
    // covered window captures whatever covers it.
    shared_ = x11::testing::create_window(
        *connection_, {.width = 288, .height = 160, .net_wm_name = "Shared game", .pid = static_cast<std::uint32_t>(getpid())});
    x11::testing::paint_window(*connection_, shared_, kPainted);
  }

  EngineProcess::Environment environment(const std::string& name) const {
    EngineProcess::Environment env = pulse_.environment();
    env["DISPLAY"] = server_.display();
    env["TANDOR_STUN_SERVER"] = "";  // no STUN at all: nothing may leave the machine
    env["APPDATA"] = (std::filesystem::path(home_.path()) / name).string();
    env["TANDOR_MEDIA_DIAGNOSTICS"] = media_folder(name).string();
    return env;
  }

  std::filesystem::path media_folder(const std::string& name) const {
    return std::filesystem::path(home_.path()) / (name + "-media");
  }

  std::unique_ptr<EngineProcess> start_host(const std::string& url, const std::optional<std::string>& ns = {}) {
    std::vector<std::string> args{"host", "--hwnd", std::to_string(shared_), "--server", url, "--codec", "h264", "--fps", "30"};
    return std::make_unique<EngineProcess>(args, environment("host"), ns);
  }

  std::unique_ptr<EngineProcess> start_watch(const std::string& code, const std::string& url,
                                             const std::optional<std::string>& ns = {}) {
    std::vector<std::string> args{"watch", "--code", code, "--server", url};
    return std::make_unique<EngineProcess>(args, environment("watch"), ns);
  }

  std::optional<x11::WindowId> viewer_window(pid_t watch) const {
    auto windows = x11::list_top_level_windows(*connection_);
    if (!windows) return std::nullopt;
    for (const auto& window : *windows) {
      if (window.pid == static_cast<std::uint32_t>(watch) && window.viewable) return window.id;
    }
    return std::nullopt;
  }

  // The viewer has an uncorked stream on the sound server: its sink is playing.
  bool plays_sound(pid_t watch) const {
    auto env = pulse_.environment();
    auto listed = tandor::testing::run_process({"/usr/bin/pactl", "list", "sink-inputs"}, {.env = env, .timeout_seconds = 10});
    const std::string owner = "application.process.id = \"" + std::to_string(watch) + "\"";
    std::size_t at = 0;
    while ((at = listed.out.find("Sink Input #", at)) != std::string::npos) {
      std::size_t end = listed.out.find("Sink Input #", at + 1);
      std::string block = listed.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (block.find(owner) != std::string::npos && block.find("Corked: no") != std::string::npos) return true;
      at = at + 1;
    }
    return false;
  }

  // From joining to the shared picture on screen, sound playing, and the end of the share.
  void walk_the_main_road(EngineProcess& host, EngineProcess& watch) {
    ASSERT_TRUE(eventually([&] { return read_folder(media_folder("watch")).find("\"stage\":\"connected\"") != std::string::npos; }, 60s))
        << "the viewer never reached connected\n"
        << watch.out() << watch.err() << host.out() << host.err();
    const std::string stages = read_folder(media_folder("watch"));
    for (const char* stage : {"joining-room", "exchanging-stream-details", "finding-direct-route", "securing-connection",
                              "starting-video-and-audio"}) {
      EXPECT_NE(stages.find(std::string("\"stage\":\"") + stage + "\""), std::string::npos) << stage;
    }

    std::optional<x11::WindowId> window;
    ASSERT_TRUE(eventually([&] { return (window = viewer_window(watch.pid())).has_value(); }, 10s)) << "no viewer window";
    int off = -1;
    EXPECT_TRUE(eventually(
        [&] {
          auto picture = engine::testing::window_picture(server_.display(), *window);
          off = picture ? off_colour_in_centre(*picture) : -1;
          return off == 0;
        },
        15s))
        << "the viewer window's centre does not show the shared window (" << off << " pixels off)";
    // The window took the shared window's shape (288 x 160), and the controls show over the
    // picture once the video arrives: the close button's cross at the top right, "LIVE" at the top left.
    auto picture = engine::testing::window_picture(server_.display(), *window);
    ASSERT_TRUE(picture);
    EXPECT_NEAR(static_cast<double>(picture->width) / picture->height, 288.0 / 160.0, 0.01)
        << picture->width << "x" << picture->height;
    EXPECT_TRUE(eventually(
        [&] {
          wake_controls(*window, picture->width / 2, picture->height / 2);
          auto shown = engine::testing::window_picture(server_.display(), *window);
          return shown && ink_pixels(*shown, shown->width - 100, 0, 100) > 10 && ink_pixels(*shown, 0, 0, 160) > 10;
        },
        15s))
        << "no controls over the video";
    EXPECT_TRUE(eventually([&] { return read_folder(media_folder("watch")).find("\"ui_responsive\":true") != std::string::npos; },
                           10s))
        << "the media monitor never found the window answering";
    EXPECT_TRUE(eventually([&] { return plays_sound(watch.pid()); }, 15s)) << "the viewer plays no sound";

    host.send_signal(SIGTERM);
    EXPECT_TRUE(watch.wait_for_out("[watch-status] ended", 30s)) << watch.out() << watch.err();
    EXPECT_EQ(watch.wait_exit(20s), 0) << watch.err();
    EXPECT_EQ(watch.err().find("Error: "), std::string::npos) << watch.err();
  }

  // A pointer move over the picture, as the user's hand would make.
  void wake_controls(x11::WindowId window, int x, int y) const {
    XEvent motion{};
    motion.xmotion.type = MotionNotify;
    motion.xmotion.window = window;
    motion.xmotion.root = DefaultRootWindow(connection_->display());
    motion.xmotion.x = x;
    motion.xmotion.y = y;
    motion.xmotion.same_screen = True;
    XSendEvent(connection_->display(), window, False, PointerMotionMask, &motion);
    XSync(connection_->display(), False);
  }

  x11::testing::Xvfb server_;
  tandor::testing::PulseServer pulse_;
  std::optional<x11::Connection> connection_;
  x11::WindowId shared_ = 0;
  tandor::testing::TempFolder home_;
};

TEST_F(WatchEndToEnd, MainRoadOnOneMachine) {
  tandor::testing::RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  auto host = start_host(url);
  const std::string code = host->wait_for_share_code(30s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  auto watch = start_watch(code, url);
  ASSERT_TRUE(watch->wait_for_out("[watch] joining...", 20s)) << watch->out() << watch->err();
  walk_the_main_road(*host, *watch);
}

TEST_F(WatchEndToEnd, AWrongCodeEndsWithTheRelaysMessage) {
  tandor::testing::RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  auto watch = start_watch("no-such-code", url);
  EXPECT_EQ(watch->wait_exit(30s), 1) << watch->out() << watch->err();
  EXPECT_NE(watch->err().find("Error: no stream with code"), std::string::npos) << watch->err();
  EXPECT_NE(read_folder(media_folder("watch")).find("\"stage\":\"failed-room\""), std::string::npos);
}

// Let go before any stream info, the viewer never got a stream: a failed start, with the relay's
// close code where it sent one, and no file. A code beyond the relay's 64 KiB message limit is
// closed with 1009; a relay that drops the socket after the join sends no close frame at all.
TEST_F(WatchEndToEnd, TheRelayClosingBeforeAnyStreamInfoFailsTheStartAndSaysHow) {
  tandor::testing::RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  tandor::testing::TcpTestServer dropping([](int fd) {
    tandor::testing::accept_websocket(fd, tandor::testing::read_http_head(fd));
    tandor::testing::read_client_frame(fd);
    ::shutdown(fd, SHUT_RDWR);
  });
  struct Case {
    std::string code;
    std::uint16_t port;
    std::string error;
  } cases[] = {
      {std::string(100 * 1024, 'Q'), relay.port(),
       "Error: the relay closed the connection before any stream info: close code 1009"},
      {"ABCDEF", dropping.port(), "Error: the relay closed the connection before any stream info: no close frame ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string out = (std::filesystem::path(home_.path()) / "clip.mkv").string();
    EngineProcess watch({"watch", "--code", c.code, "--server", "ws://127.0.0.1:" + std::to_string(c.port) + "/ws",
                         "--out", out},
                        environment("watch"));
    EXPECT_EQ(watch.wait_exit(30s), 1) << watch.out() << watch.err();
    EXPECT_NE(watch.out().find("[watch] joining..."), std::string::npos) << watch.out();
    EXPECT_NE(watch.err().find(c.error), std::string::npos) << watch.err();
    EXPECT_EQ(watch.err().find("Error: "), watch.err().rfind("Error: ")) << "one Error line";
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(WatchEndToEnd, TheViewersDisplayEndingEndsWatchWithItsErrorAndAWholeLog) {
  tandor::testing::RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  auto host = start_host(url);
  const std::string code = host->wait_for_share_code(30s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  // The viewer on a display of its own, so that only the viewer loses it.
  x11::testing::Xvfb viewer_display;
  ASSERT_TRUE(viewer_display.running());
  auto env = environment("watch");
  env["DISPLAY"] = viewer_display.display();
  EngineProcess watch({"watch", "--code", code, "--server", url}, env);
  ASSERT_TRUE(eventually([&] { return read_folder(media_folder("watch")).find("\"stage\":\"connected\"") != std::string::npos; }, 60s))
      << watch.out() << watch.err();

  viewer_display.stop();
  EXPECT_EQ(watch.wait_exit(20s), 1) << watch.out() << watch.err();
  EXPECT_TRUE(watch.err().ends_with("Error: lost the connection to the X display " + viewer_display.display() + "\n"))
      << watch.err();
  EXPECT_EQ(watch.err().find("Error: "), watch.err().rfind("Error: ")) << "one Error line";
  EXPECT_EQ(tandor::testing::first_broken_record(read_folder(media_folder("watch"))), "");
}

// A relay that goes away under a live share ends the share and every watch of it as a failure,
// each with the one line that names the relay, soon after: the media path itself was healthy.
TEST_F(WatchEndToEnd, TheRelayKilledUnderALiveShareEndsHostAndViewersWithTheLine) {
  tandor::testing::RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  auto host = start_host(url);
  const std::string code = host->wait_for_share_code(30s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  auto window = start_watch(code, url);
  const std::string out = (std::filesystem::path(home_.path()) / "clip.mkv").string();
  EngineProcess file({"watch", "--code", code, "--server", url, "--out", out}, environment("file"));
  ASSERT_TRUE(eventually([&] { return read_folder(media_folder("watch")).find("\"stage\":\"connected\"") != std::string::npos; }, 60s))
      << window->err() << host->err();
  ASSERT_TRUE(eventually([&] { return file.out().find("[watch] ice: Co") != std::string::npos; }, 60s))
      << file.out() << file.err();

  relay.kill();
  engine::testing::expect_relay_lost({host.get(), window.get(), &file}, url, "no close frame (",
                                     std::chrono::steady_clock::now(), 15s);
  EXPECT_EQ(window->out().find("[watch-status] ended"), std::string::npos) << "the stream did not end, the relay went";
}

// The host's path to the relay cut without a reset, as a dying router does: TCP alone would try
// for a quarter of an hour, the relay drops the silent host after its minute, and the host must
// know before that.
TEST_F(WatchEndToEnd, AHostWhosePathToTheRelayIsCutEndsWithTheLineWithinAMinute) {
  if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
  tandor::testing::BridgedNamespaces net(3);
  ASSERT_TRUE(net.ready()) << net.failure();
  const std::uint16_t port = tandor::testing::free_loopback_port();
  const std::string relay_addr = net.address(2) + ":" + std::to_string(port);
  EngineProcess relay({"serve", "--addr", relay_addr}, {{"TANDOR_STUN_SERVER", ""}}, net.name(2));
  ASSERT_TRUE(relay.wait_for_out("tandor relay listening", 20s)) << relay.out() << relay.err();
  const std::string url = "ws://" + relay_addr + "/ws";
  auto host = start_host(url, net.name(0));
  const std::string code = host->wait_for_share_code(30s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  auto watch = start_watch(code, url, net.name(1));
  ASSERT_TRUE(eventually([&] { return read_folder(media_folder("watch")).find("\"stage\":\"connected\"") != std::string::npos; }, 60s))
      << watch->err() << host->err();

  const std::string relay_ip = net.address(2);
  const std::string tcp_port = std::to_string(port);
  for (std::vector<std::string> nft :
       {std::vector<std::string>{"add", "table", "inet", "cut"},
        {"add", "chain", "inet", "cut", "out", "{ type filter hook output priority 0; }"},
        {"add", "chain", "inet", "cut", "in", "{ type filter hook input priority 0; }"},
        {"add", "rule", "inet", "cut", "out", "ip", "daddr", relay_ip, "tcp", "dport", tcp_port, "drop"},
        {"add", "rule", "inet", "cut", "in", "ip", "saddr", relay_ip, "tcp", "sport", tcp_port, "drop"}}) {
    nft.insert(nft.begin(), {"/usr/sbin/ip", "netns", "exec", net.name(0), "/usr/sbin/nft"});
    auto added = tandor::testing::run_process(nft);
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }
  const auto cut = std::chrono::steady_clock::now();
  EXPECT_EQ(host->wait_exit(75s), 1) << host->out() << host->err();
  const auto took = std::chrono::steady_clock::now() - cut;
  const std::string err = host->err();
  const std::string line = "Error: lost the connection to the relay at " + url + ": nothing came from it for 45 s\n";
  EXPECT_TRUE(err.ends_with(line)) << err;
  EXPECT_EQ(err.find("Error: "), err.rfind("Error: ")) << "one Error line\n" << err;
  std::cout << "host after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms: " << line;
  const auto viewer_exit = watch->wait_exit(60s);
  std::cout << "viewer after " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut).count()
            << " ms, exit " << viewer_exit.value_or(-2) << ":\n" << watch->out() << watch->err();
}

TEST_F(WatchEndToEnd, MainRoadAcrossThreeNetworkNamespaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
  tandor::testing::BridgedNamespaces net(3);
  ASSERT_TRUE(net.ready()) << net.failure();
  const std::string relay_addr = net.address(2) + ":" + std::to_string(tandor::testing::free_loopback_port());
  EngineProcess relay({"serve", "--addr", relay_addr}, {{"TANDOR_STUN_SERVER", ""}}, net.name(2));
  ASSERT_TRUE(relay.wait_for_out("tandor relay listening", 20s)) << relay.out() << relay.err();
  const std::string url = "ws://" + relay_addr + "/ws";

  auto host = start_host(url, net.name(0));
  const std::string code = host->wait_for_share_code(30s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  auto watch = start_watch(code, url, net.name(1));
  walk_the_main_road(*host, *watch);
}

}  // namespace
}  // namespace tandor::engine::viewer
