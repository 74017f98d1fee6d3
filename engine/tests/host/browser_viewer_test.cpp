// `tandor host` watched by a standard browser WebRTC stack (Debian's headless Chromium) through
// the real relay: the offer must be accepted as it is, the stream decoded at the window's size
// without the browser asking for keyframes because of how the stream is packed, and the shared
// program's sound heard: a BUNDLE receiver routes by MID, so audio packets without it are dropped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/json/writer.hpp"
#include "engine/tests/support/browser_viewer.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tone_program.hpp"

namespace tandor::engine::host {
namespace {

using namespace std::chrono_literals;
using tandor::testing::EngineProcess;
using engine::testing::Browser;
using engine::testing::chromium_path;
using engine::testing::DefaultRoute;
using engine::testing::PageServer;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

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
                  profile.path(), browser_log, std::nullopt, pulse.environment());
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
