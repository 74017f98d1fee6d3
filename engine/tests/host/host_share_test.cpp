// `tandor host` against the real relay, with viewers made of the engine's own answer side: the
// share code, two viewers receiving, one leaving, sound, diagnostics, and the relay going away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/tests/support/test_viewer.hpp"
#include "platform/x11/tests/moving_bars.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tone_program.hpp"

// Last, and without its Status macro: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#undef Status

namespace tandor::engine::host {
namespace {

using namespace std::chrono_literals;
using tandor::engine::testing::TestViewer;
using tandor::testing::EngineProcess;
using tandor::testing::read_folder;

// Searching resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". No match gives 0.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// GoogleTest builds a new fixture for each test, so a test that kills the relay, stops the X
// server or destroys the window affects no other test. Hosts and viewers are locals of the test
// bodies, so they are gone before the servers here are torn down.
class HostShare : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp also keeps the test body from running, so the bodies may use
    // connection_ and the relay's port without checking them again.
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    ::setenv("TANDOR_STUN_SERVER", "", 1);  // the viewers of this test use no STUN either
    auto opened = x11::Connection::open(server_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
    new_shared_window();
    ASSERT_NE(relay_.port(), 0) << "the relay did not start";
  }

  // `pid`: the process the window says it belongs to; this test's own when none is given.
  void new_shared_window(std::optional<pid_t> pid = std::nullopt) {
    // The new id replaces window_, but the earlier window is not destroyed. start_host reads
    // window_ when it is called, so a test that wants another window must make it before starting
    // the host.
    window_ = x11::testing::create_window(*connection_, {.width = 640,
                                                         .height = 480,
                                                         .net_wm_name = "Shared game",
                                                         .pid = static_cast<std::uint32_t>(pid.value_or(getpid()))});
    x11::testing::paint_window(*connection_, window_, 0xd02020);
  }

  std::string server_url() const { return "ws://127.0.0.1:" + std::to_string(relay_.port()) + "/ws"; }

  // Returned by value, so a test can add or replace entries for its own host without changing what
  // the next call gives.
  EngineProcess::Environment host_environment() const {
    return {{"DISPLAY", server_.display()},
            {"TANDOR_STUN_SERVER", ""},  // no STUN at all: nothing may leave the machine
            {"APPDATA", home_.path().string()},
            {"TANDOR_MEDIA_DIAGNOSTICS", (std::filesystem::path(home_.path()) / "media").string()}};
  }

  // The window id and relay address are taken at the moment of the call. Extra arguments go after
  // the fixed ones, and sound stays on unless a test passes --no-audio.
  std::unique_ptr<EngineProcess> start_host(std::vector<std::string> extra, EngineProcess::Environment env) {
    std::vector<std::string> args{"host", "--hwnd", std::to_string(window_), "--server", server_url(), "--codec", "h264",
                                  "--fps", "30"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<EngineProcess>(args, env);
  }

  // Declared before connection_ because members are destroyed in reverse order: the connection
  // closes while its X server still runs.
  x11::testing::Xvfb server_;
  // Empty until SetUp, since it can only be opened once the server has a display to connect to.
  std::optional<x11::Connection> connection_;
  x11::WindowId window_ = 0;
  tandor::testing::RelayProcess relay_;
  tandor::testing::TempFolder home_;
};

TEST_F(HostShare, TwoViewersReceiveOneLeavesAndTheRelayEndingEndsTheShare) {
  auto host = start_host({"--no-audio"}, host_environment());
  std::string code = host->wait_for_share_code(20s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  EXPECT_NE(host->out().find("\n  Share this code:  " + code + "\n\n  Viewers run:  tandor watch --code " + code + "\n\n"),
            std::string::npos);
  // After the automatic bitrate's line, before the share code.
  const auto settings = host->out().find("\nHosting hwnd " + std::to_string(window_) + " as H264 at 2000 kbps / 30 fps\n");
  // find gives npos, the largest value, when the settings line is absent, so this comparison fails
  // for a missing line as well as for a late one.
  EXPECT_LT(settings, host->out().find("Share this code:")) << host->out();

  TestViewer first(server_url(), code);
  TestViewer second(server_url(), code);
  // 61 is one more than the 60-frame group that active_gop_for gives for 30 fps.
  EXPECT_TRUE(first.wait_for_frames(61, 30s)) << host->err();
  EXPECT_TRUE(second.wait_for_frames(61, 30s)) << host->err();
  for (const auto* viewer : {&first, &second}) {
    auto figures = viewer->figures();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list. The same pattern is used in the tests below.
    EXPECT_TRUE(figures.failures.empty()) << figures.failures.front();
    ASSERT_TRUE(figures.first_frame_after_connect);
    EXPECT_LE(figures.first_frame_after_connect->count(), 1000);
  }
  // The counts that follow read whatever output has arrived so far, so the second viewer's join is
  // waited for first.
  EXPECT_TRUE(host->wait_for_out("joined (2 watching)", 5s));
  EXPECT_EQ(count_of(host->out(), "[host-status] {\"event\":\"joined\""), 2u);

  first.leave();
  EXPECT_TRUE(host->wait_for_out("left (1 remaining)", 10s)) << host->out();
  EXPECT_TRUE(second.wait_for_frames(30, 10s));
  EXPECT_EQ(count_of(host->out(), "[host-status] {\"event\":\"left\""), 1u);
  // Two joins and one departure make three lines, all with nulls because the relay gave no id or
  // avatar for these viewers.
  EXPECT_EQ(count_of(host->out(), "\"id\":null,\"avatar_url\":null}"), 3u);

  std::this_thread::sleep_for(2500ms);  // one more statistics tick
  relay_.kill();
  auto exit_code = host->wait_exit(20s);
  ASSERT_TRUE(exit_code) << "host kept running after the relay went away";
  EXPECT_EQ(*exit_code, 1) << host->err();
  EXPECT_NE(host->err().find("Error: lost the connection to the relay at "), std::string::npos) << host->err();

  // Read only after the host has exited, so no record is still being written.
  std::string log = read_folder(std::filesystem::path(home_.path()) / "media");
  EXPECT_NE(log.find("\"event\":\"media-progress\""), std::string::npos);
  // The first digit must be 1 to 9, so a record with "buffers":0 does not match while "buffers":12
  // does.
  EXPECT_TRUE(std::regex_search(log, std::regex("\"rtp\":\\{\"buffers\":[1-9]"))) << "no RTP counted";
  EXPECT_NE(log.find("\"event\":\"webrtc-stats\""), std::string::npos);
  EXPECT_NE(log.find("\"event\":\"ice-route\""), std::string::npos);
  EXPECT_NE(log.find("\"event\":\"ice-candidate\""), std::string::npos);
  EXPECT_EQ(log.find("10.77."), std::string::npos) << "an address reached the log";
}

// The window is the user's to get right: it is checked before anything is announced and before
// the relay is contacted, so a missing window is what the user hears about, relay up or down.
TEST_F(HostShare, AMissingWindowIsReportedBeforeTheRelayIsContacted) {
  const x11::WindowId gone = window_;
  XDestroyWindow(connection_->display(), gone);
  // Xlib buffers requests. Without this round trip the host, which has its own connection, could
  // start while the window still exists.
  XSync(connection_->display(), False);
  const std::string no_relay = "ws://127.0.0.1:" + std::to_string(tandor::testing::free_loopback_port()) + "/ws";
  // The same result is expected with nothing listening and with a working relay, which shows that
  // the relay's state plays no part.
  for (const std::string& url : {no_relay, server_url()}) {
    SCOPED_TRACE(url);
    EngineProcess host({"host", "--hwnd", std::to_string(gone), "--server", url, "--codec", "h264"}, host_environment());
    EXPECT_EQ(host.wait_exit(20s), 1) << host.out() << host.err();
    // The whole error output is compared, so an extra line about the relay connection would fail
    // the test.
    EXPECT_EQ(host.err(), "Error: window " + std::to_string(gone) + " does not exist\n");
    EXPECT_EQ(host.out().find("Hosting hwnd"), std::string::npos) << host.out();
  }
}

// The shared window carries this test's own pid, and the test process plays nothing, so the audio
// packets counted here carry silence.
TEST_F(HostShare, AnAudioTrackReachesAViewerEvenWhileTheProgramIsSilent) {
  tandor::testing::PulseServer pulse;
  ASSERT_TRUE(pulse.running()) << pulse.failure();
  auto env = host_environment();
  for (const auto& [name, value] : pulse.environment()) env[name] = value;
  auto host = start_host({}, env);
  std::string code = host->wait_for_share_code(20s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  EXPECT_EQ(host->err().find("audio disabled"), std::string::npos) << host->err();

  TestViewer viewer(server_url(), code);
  EXPECT_TRUE(viewer.wait_for_frames(10, 30s)) << host->err();
  EXPECT_TRUE(viewer.wait_for_audio(20, 10s)) << host->err();
}

// Gives 0 for an empty list, so a check for quiet proves something only once the number of samples
// has been checked. The result is an int because the lowest sample, -32768, has a magnitude of
// 32768, which does not fit in 16 bits.
int peak_of(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

TEST_F(HostShare, ViewersHearTheSharedProgramAloneFromTheFirstSoundItsChildMakes) {
  tandor::testing::PulseServer pulse;
  ASSERT_TRUE(pulse.running()) << pulse.failure();
  const std::string trigger = (std::filesystem::path(home_.path()) / "play").string();
  // The shared window's program, whose child plays only once told, and another program that
  // plays all along, as the desktop client's own sounds would.
  tandor::testing::ToneProgram program(pulse.environment(), 440, trigger);
  tandor::testing::ToneProgram other(pulse.environment(), 1000);
  ASSERT_TRUE(program.started() && other.started());
  // Replaces the window from SetUp with one that names the tone program's pid, which is how the
  // host learns whose sound to capture. It has to happen before start_host.
  new_shared_window(program.pid());
  auto env = host_environment();
  for (const auto& [name, value] : pulse.environment()) env[name] = value;
  auto host = start_host({}, env);
  std::string code = host->wait_for_share_code(20s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  EXPECT_NE(host->out().find("\n[host] capturing audio from pid " + std::to_string(program.pid()) + "\n"),
            std::string::npos)
      << host->out();

  TestViewer viewer(server_url(), code, {.decode_sound = true});
  ASSERT_TRUE(viewer.wait_for_frames(10, 30s)) << host->err();
  // The program's child is still waiting for its trigger, so the one playback expected is the
  // other program's. Without this wait the quiet stretch could pass merely because nothing was
  // playing yet.
  ASSERT_TRUE(pulse.wait_for_playback(1, 20s)) << "the other program does not play";
  // Live silence while the program is quiet: sound keeps coming, the other program's unheard.
  auto quiet = viewer.listen(1s, 10s);
  ASSERT_GE(quiet.size(), 40000u) << "sound stopped while the program was quiet";
  EXPECT_LT(peak_of(quiet), 100);

  // The temporary stream creates the file and closes it at once; the file's existence is the
  // signal to play.
  std::ofstream{trigger};
  ASSERT_TRUE(pulse.wait_for_playback(2, 20s)) << "the program's child does not play";
  // A player on a busy machine may take a while from opening its stream to playing into it.
  bool loud = false;
  // Takes up to 40 pieces of 250 ms, about 10 s of sound, and stops at the first one above 4000. A
  // piece with no samples peaks at 0 and simply leads to another try.
  for (int wait = 0; wait < 40 && !loud; ++wait) loud = peak_of(viewer.listen(250ms, 5s)) > 4000;
  ASSERT_TRUE(loud) << "the program's child was never heard";
  // Listens afresh instead of using the piece that ended the loop, which may begin with silence
  // and would upset the pitch measurement.
  auto tone = viewer.listen(1500ms, 10s);
  ASSERT_GE(tone.size(), 60000u) << host->err();
  EXPECT_GT(peak_of(tone), 4000);
  auto pitch = tandor::testing::crossing_pitch(tone, tandor::engine::testing::kHeardRate);
  ASSERT_TRUE(pitch) << "no steady tone heard";
  // Accepts 430 to 450 Hz, far from the other program's 1000 Hz.
  EXPECT_NEAR(*pitch, 440, 10);
  EXPECT_TRUE(viewer.figures().failures.empty()) << viewer.figures().failures.front();
}

// The socket path does not exist, so connecting to the sound server fails. The host must say so
// exactly once and still share the picture, sending no audio packets.
TEST_F(HostShare, WithoutASoundServerTheShareGoesOnWithoutSound) {
  auto env = host_environment();
  env["PULSE_SERVER"] = "unix:/nonexistent/pulse/native";
  auto host = start_host({}, env);
  std::string code = host->wait_for_share_code(20s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  EXPECT_EQ(count_of(host->err(), "[host] audio disabled: "), 1u) << host->err();
  TestViewer viewer(server_url(), code);
  EXPECT_TRUE(viewer.wait_for_frames(10, 30s)) << host->err();
  EXPECT_EQ(viewer.figures().audio_packets, 0u);
}

// Fast motion is a new scene every dozen frames or so to a scene-cut detector. Key frames come
// from the group of pictures (two seconds) and the forced requests (the two-second rhythm, and
// a viewer's start, which is over before the count begins) alone.
TEST_F(HostShare, AMovingWindowGetsAKeyFrameAboutEveryTwoSeconds) {
  x11::testing::MovingBars painter(server_.display(), window_, 640, 480, 33ms, 12);
  auto host = start_host({"--no-audio"}, host_environment());
  std::string code = host->wait_for_share_code(20s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  // Frames and key frames are counted without being decoded.
  TestViewer viewer(server_url(), code, {.decode = false});
  ASSERT_TRUE(viewer.wait_for_frames(1, 30s)) << host->err();
  std::this_thread::sleep_for(2s);
  const auto before = viewer.figures();
  std::this_thread::sleep_for(15s);
  const auto after = viewer.figures();
  // 15 s at 30 fps would be 450 frames; 300 allows for a busy machine, down to 20 a second.
  EXPECT_GE(after.video_frames - before.video_frames, 300u) << "the window was not captured at its rate";
  // One key frame every two seconds makes 7 or 8 in 15 s. If the group of pictures and the forced
  // requests ran out of step, each adding its own, there would be about 15, which the upper limit
  // rejects.
  EXPECT_GE(after.key_frames - before.key_frames, 6u);
  EXPECT_LE(after.key_frames - before.key_frames, 10u);
  EXPECT_TRUE(after.failures.empty()) << after.failures.front();
}

// Polls every 50 ms for a failure equal to the whole text. The list is read before the clock, so
// there is one last look after the final sleep, and at least one look even with a limit of zero.
bool viewer_told(const TestViewer& viewer, const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto failures = viewer.figures().failures;
    if (std::find(failures.begin(), failures.end(), text) != failures.end()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(HostShare, AWindowResizedToAnOddSizeMidShareKeepsTheViewerDecoding) {
  auto host = start_host({"--no-audio"}, host_environment());
  std::string code = host->wait_for_share_code(20s);
  ASSERT_FALSE(code.empty()) << host->out() << host->err();
  TestViewer viewer(server_url(), code);
  ASSERT_TRUE(viewer.wait_for_frames(15, 30s)) << host->err();

  // Both new sides are odd, while H.264 with 4:2:0 colour needs even picture sizes, so the host
  // has to adapt the frames as well as follow the resize.
  XResizeWindow(connection_->display(), window_, 641, 363);
  XSync(connection_->display(), False);
  EXPECT_TRUE(viewer.wait_for_frames(45, 20s)) << host->err();
  EXPECT_TRUE(viewer.figures().failures.empty()) << viewer.figures().failures.front();
  EXPECT_FALSE(host->ended()) << host->err();
}

TEST_F(HostShare, TheSharedWindowOrTheDisplayGoingEndsTheShareWithOneErrorLine) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string last_line;  // a regular expression
  };
  // The changes capture by reference, so window_ is read when a change runs and names that round's
  // window. The expected display name is copied here, before the server is stopped.
  const Case cases[] = {
      {"window closed",
       [&] {
         XDestroyWindow(connection_->display(), window_);
         XSync(connection_->display(), False);
       },
       "Error: GStreamer error from \\S+: The captured window was closed \\(window [0-9]+ was destroyed\\)"},
      // Ends the server, so it comes last.
      {"display lost", [&] { server_.stop(); }, "Error: lost the connection to the X display " + server_.display()},
  };
  for (const auto& c : cases) {
    // The first case uses the window from SetUp; a later one needs its own because the first
    // destroyed it.
    if (&c != &cases[0]) new_shared_window();
    // A folder for each case keeps the record check at the end to what this case's host wrote.
    auto home = std::filesystem::path(home_.path()) / c.what;
    auto env = host_environment();
    env["TANDOR_MEDIA_DIAGNOSTICS"] = home.string();
    auto host = start_host({"--no-audio"}, env);
    std::string code = host->wait_for_share_code(20s);
    ASSERT_FALSE(code.empty()) << c.what << host->out() << host->err();
    TestViewer viewer(server_url(), code);
    ASSERT_TRUE(viewer.wait_for_frames(15, 30s)) << c.what << host->err();

    c.change();
    auto exit_code = host->wait_exit(20s);
    ASSERT_TRUE(exit_code) << c.what << ": host kept running";
    EXPECT_EQ(*exit_code, 1) << c.what;
    const std::string err = host->err();
    // The search finds errors that start a later line; the added 1 covers one at the very start,
    // which has no newline before it. "Error: x\n" alone gives 0 + 1.
    EXPECT_EQ(count_of(err, "\nError: ") + (err.starts_with("Error: ") ? 1 : 0), 1u) << c.what << ": " << err;
    // Drops the closing newline so that the next step finds the start of the last line: "a\nError:
    // b\n" becomes "Error: b". With a single line rfind gives npos, and adding 1 wraps to 0, which
    // keeps the whole line.
    std::string last = err.substr(0, err.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_TRUE(std::regex_match(last, std::regex(c.last_line))) << c.what << ": " << err;
    // The host's exit is not enough: the viewer must also hear from the relay that the stream
    // ended.
    EXPECT_TRUE(viewer_told(viewer, "relay: The stream ended", 10s)) << c.what;
    EXPECT_EQ(tandor::testing::first_broken_record(read_folder(home)), "") << c.what;
  }
}

}  // namespace
}  // namespace tandor::engine::host
