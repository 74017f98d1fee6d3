// `tandor host` watched by a standard browser WebRTC stack (Debian's headless Chromium) through
// the real relay: the offer must be accepted as it is, the stream decoded at the window's size
// without the browser asking for keyframes because of how the stream is packed, and the shared
// program's sound heard: a BUNDLE receiver routes by MID, so audio packets without it are dropped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "engine/tests/host/browser_viewer_page.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/tcp_test_server.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tone_program.hpp"

namespace tandor::engine::host {
namespace {

using namespace std::chrono_literals;
using tandor::testing::EngineProcess;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::string chromium_path() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// Serves the page and keeps the newest report the page posts.
class PageServer {
 public:
  PageServer()
      : server_([this](int fd) { serve(fd); }) {}
  std::uint16_t port() const { return server_.port(); }
  std::optional<json::Value> report() const {
    std::lock_guard lock(mutex_);
    if (report_.empty()) return std::nullopt;
    auto parsed = json::parse(report_);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

 private:
  void serve(int fd) {
    std::string head = tandor::testing::read_http_head(fd);
    std::string target = tandor::testing::request_target(head);
    if (target.starts_with("/report")) {
      std::size_t length = 0;
      if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
      std::string body = tandor::testing::read_exactly(fd, length);
      {
        std::lock_guard lock(mutex_);
        report_ = std::move(body);
      }
      tandor::testing::write_all(fd, tandor::testing::http_response(200, "OK", "{}"));
      return;
    }
    tandor::testing::write_all(fd, tandor::testing::http_response(200, "OK", testing::kBrowserViewerPage, "text/html"));
  }

  mutable std::mutex mutex_;
  std::string report_;
  tandor::testing::TcpTestServer server_;
};

// Chromium's WebRTC gathers candidates only with a default route; one via the veth peer reaches
// nothing. Removed again when the test ends if the test added it.
class DefaultRoute {
 public:
  DefaultRoute() {
    auto shown = tandor::testing::run_process({"ip", "route", "show", "default"});
    if (!shown.out.empty()) return;
    auto added = tandor::testing::run_process({"ip", "route", "add", "default", "via", "10.77.0.2"});
    added_ = added.exit_code == 0;
  }
  ~DefaultRoute() {
    if (added_) tandor::testing::run_process({"ip", "route", "del", "default", "via", "10.77.0.2"});
  }

 private:
  bool added_ = false;
};

// The browser in its own process group, ended with the test.
class Browser {
 public:
  Browser(const std::string& program, const std::string& url, const std::filesystem::path& profile,
          const std::filesystem::path& log, const tandor::testing::EnvironmentChanges& env) {
    std::vector<std::string> args{program,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--autoplay-policy=no-user-gesture-required",
                                  // Plain host candidates: the host cannot resolve mDNS names.
                                  "--disable-features=WebRtcHideLocalIpsWithMdns",
                                  "--enable-logging=stderr",
                                  "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    args.push_back(url);
    std::vector<char*> argv = tandor::testing::c_strings(args);
    std::vector<std::string> entries = tandor::testing::merged_environment(env);
    std::vector<char*> envp = tandor::testing::c_strings(entries);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  ~Browser() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::uint64_t number(const json::Value* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return 0;
  const json::Value* value = object->find(key);
  if (value == nullptr || !value->is_number()) return 0;
  return value->is_unsigned() ? value->as_unsigned() : static_cast<std::uint64_t>(value->is_floating() ? value->as_floating() : 0);
}

double real(const json::Value* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return 0;
  const json::Value* value = object->find(key);
  if (value == nullptr || !value->is_number()) return 0;
  if (value->is_floating()) return value->as_floating();
  return value->is_unsigned() ? static_cast<double>(value->as_unsigned()) : 0;
}

std::string text(const json::Value& report, std::string_view key) {
  const json::Value* value = report.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string{};
}

// The media section of `sdp` that starts with "m={kind}".
std::string media_section(const std::string& sdp, const std::string& kind) {
  auto start = sdp.find("m=" + kind);
  if (start == std::string::npos) return {};
  auto end = sdp.find("\nm=", start);
  return sdp.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(BrowserViewer, ChromiumDecodesTheHostsStreamWithoutKeyframeRequestsAndHearsItsSound) {
  const std::string chromium = chromium_path();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  x11::testing::Xvfb server;
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  auto connection = x11::Connection::open(server.display());
  ASSERT_TRUE(connection) << connection.error().full();
  tandor::testing::PulseServer pulse;
  ASSERT_TRUE(pulse.running()) << pulse.failure();
  // The shared window's program plays a tone all along.
  tandor::testing::ToneProgram program(pulse.environment(), 440);
  ASSERT_TRUE(program.started());
  auto window = x11::testing::create_window(*connection, {.width = kWidth, .height = kHeight,
                                                          .net_wm_name = "Shared game",
                                                          .pid = static_cast<std::uint32_t>(program.pid())});
  x11::testing::paint_window(*connection, window, 0x2060d0);
  tandor::testing::RelayProcess relay;
  ASSERT_NE(relay.port(), 0) << "the relay did not start";
  tandor::testing::TempFolder home, profile, logs;

  const std::string relay_url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  EngineProcess::Environment env{{"DISPLAY", server.display()},
                                 {"TANDOR_STUN_SERVER", ""},
                                 {"APPDATA", home.path().string()}};
  for (const auto& [name, value] : pulse.environment()) env[name] = value;
  EngineProcess host({"host", "--hwnd", std::to_string(window), "--server", relay_url, "--codec", "h264", "--fps", "30"},
                     env);
  std::string code = host.wait_for_share_code(20s);
  ASSERT_FALSE(code.empty()) << host.out() << host.err();

  PageServer page;
  DefaultRoute route;
  const auto browser_log = logs.path() / "chromium.log";
  // The browser plays what it hears into the same sound server: it is no child of the shared
  // program, so the host leaves its stream out.
  Browser browser(chromium,
                  "http://127.0.0.1:" + std::to_string(page.port()) + "/?code=" + code + "&relay=" + relay_url,
                  profile.path(), browser_log, pulse.environment());
  ASSERT_TRUE(browser.started());

  // Decoding has started once a few frames are out. The host forces a keyframe every 2 s.
  std::optional<json::Value> report;
  auto decoded = [&](std::uint64_t frames) {
    for (auto until = std::chrono::steady_clock::now() + 40s; std::chrono::steady_clock::now() < until;) {
      report = page.report();
      if (report && number(report->find("video"), "framesDecoded") >= frames) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  };
  auto browser_said = [&] {
    std::ifstream log_file(browser_log);
    return std::string((std::istreambuf_iterator<char>(log_file)), {});
  };
  ASSERT_TRUE(decoded(15)) << (report ? text(*report, "state") + " " + text(*report, "answer") + json::to_json(*report) : "no report") << "\n"
                           << host.out() << host.err() << browser_said();
  const json::Value started = *report;
  const json::Value* at_start = started.find("video");
  const json::Value* sound_at_start = started.find("audio");
  std::this_thread::sleep_for(9s);
  ASSERT_TRUE(decoded(number(at_start, "framesDecoded") + 150)) << host.err();
  const json::Value* video = report->find("video");
  const json::Value* sound = report->find("audio");

  SCOPED_TRACE(text(*report, "offer"));
  const std::string offer = text(*report, "offer");
  const std::string offered_video = media_section(offer, "video");
  EXPECT_NE(offered_video.find("a=sendonly"), std::string::npos);
  EXPECT_NE(media_section(offer, "audio").find("a=sendonly"), std::string::npos);
  EXPECT_EQ(offer.find("a=sendrecv"), std::string::npos);
  EXPECT_NE(offered_video.find("profile-level-id=42c033"), std::string::npos);
  EXPECT_NE(offered_video.find("urn:ietf:params:rtp-hdrext:sdes:mid"), std::string::npos);
  const std::string answer = text(*report, "answer");
  EXPECT_NE(media_section(answer, "video").find("a=recvonly"), std::string::npos) << answer;
  EXPECT_NE(media_section(answer, "video").find("urn:ietf:params:rtp-hdrext:sdes:mid"), std::string::npos) << answer;
  const json::Value* errors = report->find("errors");
  EXPECT_TRUE(errors != nullptr && errors->is_array() && errors->as_array().empty());

  EXPECT_EQ(number(video, "frameWidth"), static_cast<std::uint64_t>(kWidth));
  EXPECT_EQ(number(video, "frameHeight"), static_cast<std::uint64_t>(kHeight));
  EXPECT_EQ(number(&*report, "width"), static_cast<std::uint64_t>(kWidth));
  EXPECT_EQ(number(&*report, "height"), static_cast<std::uint64_t>(kHeight));
  // At least four forced keyframes went by. The browser never asked for one, not even at the
  // start: its stream began with a key frame.
  EXPECT_GE(number(video, "keyFramesDecoded"), number(at_start, "keyFramesDecoded") + 4);
  EXPECT_EQ(number(video, "pliCount"), 0u) << json::to_json(*at_start) << "\n" << json::to_json(*video);
  EXPECT_EQ(number(video, "firCount"), 0u);
  EXPECT_EQ(number(video, "nackCount"), 0u);
  // The browser asks for a keyframe whenever its decoder fails, so the unchanged counts above also
  // say that nothing failed to decode. Frames received but not yet decoded are only those in flight.
  EXPECT_LE(number(video, "framesReceived") - number(video, "framesDecoded") - number(video, "framesDropped"), 10u)
      << json::to_json(*video);
  const std::string log = browser_said();
  EXPECT_EQ(log.find("Decode"), std::string::npos) << log;

  // The sound: its line offers and answers the MID extension, its packets arrive (the host sends
  // 100 a second), and over the 9 s the browser's own level meter heard the tone well above the
  // floor of silence (Opus silence decodes to about 0; the tone plays at 0.4 of full scale).
  const std::string offered_audio = media_section(offer, "audio");
  EXPECT_NE(offered_audio.find("urn:ietf:params:rtp-hdrext:sdes:mid"), std::string::npos) << offered_audio;
  EXPECT_NE(media_section(answer, "audio").find("urn:ietf:params:rtp-hdrext:sdes:mid"), std::string::npos) << answer;
  ASSERT_NE(sound, nullptr) << "the browser reported no inbound audio at all\n" << json::to_json(*report);
  EXPECT_GE(number(sound, "packetsReceived"), number(sound_at_start, "packetsReceived") + 500) << json::to_json(*sound);
  const double energy = real(sound, "totalAudioEnergy") - real(sound_at_start, "totalAudioEnergy");
  const double heard = real(sound, "totalSamplesDuration") - real(sound_at_start, "totalSamplesDuration");
  ASSERT_GT(heard, 5.0) << json::to_json(*sound);
  EXPECT_GT(std::sqrt(energy / heard), 0.1) << json::to_json(*sound);
  EXPECT_EQ(log.find("Failed to demux RTP packet"), std::string::npos) << log;
}

}  // namespace
}  // namespace tandor::engine::host
