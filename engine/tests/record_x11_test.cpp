// `tandor record` against a private X server: the file it writes is decoded and compared with
// the painted window.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "engine/tests/support/decoded_frames.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

// Last, and without its Status macro: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#undef Status

namespace tandor::engine {
namespace {

using engine::testing::first_frame;
using engine::testing::off_colour_pixels;
using x11::testing::create_window;
using x11::testing::paint_window;

// Each channel is more than 12 away from black, so a black frame fails the check of
// off_colour_pixels in red, green and blue alike.
constexpr std::uint32_t kPainted = 0x28a0dc;  // RGB 40, 160, 220

// Gives each test its own X server, client connection and output folder. Windows are made over the
// connection held here, while the engine runs as a separate process that reaches the same server
// through DISPLAY.
class RecordOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  // A failed assertion here keeps the test body from running, so conn() never dereferences an
  // empty connection_.
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    auto opened = x11::Connection::open(server_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
  }

  // Runs the engine until it exits and returns its output. An hwnd of 0 records the whole display;
  // `extra` goes after the fixed arguments.
  tandor::testing::ProcessResult tandor_record(std::int64_t hwnd, const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{tandor::testing::built_program("tandor"), "record", "--hwnd", std::to_string(hwnd),
                                  "--out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    return tandor::testing::run_process(args, {.env = {{"DISPLAY", server_.display()}}, .timeout_seconds = 120});
  }

  struct Ended {
    // Stays -2 when the engine has not ended within the wait, a value that differs from the 0 and
    // 1 the tests expect.
    int exit_code = -2;
    std::string out;
    std::string err;
  };
  // Records a painted window for `seconds` and applies `change` one second in.
  Ended record_through(const std::function<void(x11::WindowId)>& change, const std::string& out, int seconds = 4) {
    auto window = create_window(conn(), {.width = 640, .height = 480, .net_wm_name = "Painted"});
    paint_window(conn(), window, kPainted);
    // Started in the background, unlike tandor_record, because the window has to change while the
    // recording runs.
    tandor::testing::EngineProcess record(
        {"record", "--hwnd", std::to_string(window), "--out", out, "--seconds", std::to_string(seconds), "--codec",
         "h264", "--fps", "30"},
        {{"DISPLAY", server_.display()}});
    // Leaves the engine time to find the window and begin. With the default 4 seconds, about three
    // remain to be recorded after the change.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    change(window);
    auto code = record.wait_exit(std::chrono::seconds(60));
    return {code.value_or(-2), record.out(), record.err()};
  }

  const x11::Connection& conn() const { return *connection_; }

  // Declared before connection_, so it is destroyed after it: the client side closes first.
  x11::testing::Xvfb server_;
  std::optional<x11::Connection> connection_;
  tandor::testing::TempFolder folder_;
};

TEST_F(RecordOnX11, RecordsThePaintedWindowAtItsOwnSize) {
  auto window = create_window(conn(), {.x = 200, .y = 100, .width = 640, .height = 480, .net_wm_name = "Painted",
                                       .pid = static_cast<std::uint32_t>(getpid())});
  paint_window(conn(), window, kPainted);
  std::string out = (folder_.path() / "r.mkv").string();

  auto r = tandor_record(static_cast<std::int64_t>(window), out, {"--seconds", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The bitrate follows the window's own size.
  EXPECT_NE(r.out.find(" kbps for 640x480 at "), std::string::npos) << r.out;
  // Codec, bitrate and frame rate stay open in the pattern because the command line sets none of
  // them; the window number and the path must match.
  std::regex summary("Recording hwnd " + std::to_string(window) + " as H26[45] at [0-9]+ kbps / [0-9]+ fps -> " + out +
                     "\n");
  EXPECT_TRUE(std::regex_search(r.out, summary)) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nWrote " + out + " \\([0-9]+\\.[0-9] MB\\)\n$"))) << r.out;

  auto frame = first_frame(out);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->height, 480);
  // A 640x480 frame gives 40 x 30 = 1200 sampled pixels, and not one may stray.
  EXPECT_EQ(off_colour_pixels(*frame, kPainted), 0);
}

TEST_F(RecordOnX11, RecordsTheWholeDisplay) {
  auto window = create_window(conn(), {.width = 640, .height = 480, .net_wm_name = "Painted"});
  paint_window(conn(), window, kPainted);
  std::string out = (folder_.path() / "display.mkv").string();

  // Codec and frame rate are fixed here so that the bitrate line below can be compared word for
  // word.
  auto r = tandor_record(0, out, {"--seconds", "2", "--fps", "10", "--codec", "h264"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Video bitrate set automatically to 3000 kbps for 1920x1080 at 10 fps.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Recording hwnd 0 as H264 at 3000 kbps / 10 fps -> " + out + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nWrote " + out + " ("), std::string::npos) << r.out;

  auto frame = first_frame(out);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1920);
  EXPECT_EQ(frame->height, 1080);
  // The painted window sits in the top-left corner; the rest of the screen is not its colour.
  const std::uint8_t* inside = frame->rgb.data() + static_cast<size_t>(240) * frame->stride + 320 * 3;
  // The sample is at x 320, y 240, the middle of the 640x480 window: 240 rows of `stride` bytes,
  // then 320 pixels of 3 bytes. The tolerance of 12 leaves room for the codec's loss.
  EXPECT_NEAR(inside[0], 40, 12);
  EXPECT_NEAR(inside[1], 160, 12);
  EXPECT_NEAR(inside[2], 220, 12);
  const std::uint8_t* outside = frame->rgb.data() + static_cast<size_t>(800) * frame->stride + 1500 * 3;
  // The sample at x 1500, y 800 lies right of and below the window. Only blue and green are
  // summed; a black pixel gives 220 + 160 = 380, far above 60.
  EXPECT_GT(std::abs(outside[2] - 220) + std::abs(outside[1] - 160), 60);
}

TEST_F(RecordOnX11, AWindowThatDoesNotExistIsOneErrorAndNoFile) {
  // Creating and then destroying a window yields a number that was valid on this server and now
  // belongs to nothing.
  auto window = create_window(conn(), {.net_wm_name = "Gone"});
  XDestroyWindow(conn().display(), window);
  // Waits until the server has handled the destruction. The engine comes in over another
  // connection and could otherwise still find the window.
  XSync(conn().display(), False);
  std::string out = (folder_.path() / "none.mkv").string();

  auto r = tandor_record(static_cast<std::int64_t>(window), out, {"--seconds", "1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: window " + std::to_string(window) + " does not exist\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The file sink's own error is the one line: it names the path and the system's reason.
TEST_F(RecordOnX11, AFileThatCannotBeOpenedIsOneErrorNamingThePathAndWhy) {
  auto window = create_window(conn(), {.width = 640, .height = 480, .net_wm_name = "Painted"});
  paint_window(conn(), window, kPainted);
  // The first path lies in a folder that was never made, the second is the folder itself, so the
  // system refuses each for a different reason.
  struct Case {
    std::string out;
    std::string reason;
  } cases[] = {
      {(folder_.path() / "missing" / "r.mkv").string(), "No such file or directory"},
      {folder_.path().string(), "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    auto r = tandor_record(static_cast<std::int64_t>(window), c.out, {"--seconds", "2", "--codec", "h264", "--fps", "30"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    ASSERT_TRUE(r.err.starts_with("Error: ")) << r.err;
    // The first line break must be the last character, which rules out a second line. The
    // assertion above has already ruled out empty text, for which size() - 1 would wrap around.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_NE(r.err.find("\"" + c.out + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

TEST_F(RecordOnX11, AWindowResizedOrUnmappedIsStillRecordedAtItsStartSize) {
  struct Case {
    const char* what;
    std::function<void(x11::WindowId)> change;
  };
  const Case cases[] = {
      {"resized to an odd size",
       [&](x11::WindowId window) {
         // Both sides become odd, the width one pixel larger and the height 117 smaller, while the
         // file must keep 640x480.
         XResizeWindow(conn().display(), window, 641, 363);
         // Xlib buffers requests; without this the resize could stay unsent while record_through
         // waits for the engine.
         XSync(conn().display(), False);
       }},
      {"unmapped and mapped again",
       [&](x11::WindowId window) {
         XUnmapWindow(conn().display(), window);
         XSync(conn().display(), False);
         // At 30 frames per second about 15 frames fall due while the window is unmapped.
         std::this_thread::sleep_for(std::chrono::milliseconds(500));
         XMapWindow(conn().display(), window);
         XSync(conn().display(), False);
       }},
  };
  for (const auto& c : cases) {
    std::string out = (folder_.path() / "resized.mkv").string();
    auto ended = record_through(c.change, out);
    ASSERT_EQ(ended.exit_code, 0) << c.what << ": " << ended.out << ended.err;
    EXPECT_NE(ended.out.find("\nWrote " + out + " ("), std::string::npos) << c.what << ": " << ended.out;
    auto frame = first_frame(out);
    ASSERT_TRUE(frame) << c.what;
    EXPECT_EQ(frame->width, 640) << c.what;
    EXPECT_EQ(frame->height, 480) << c.what;
    EXPECT_EQ(off_colour_pixels(*frame, kPainted), 0) << c.what;
  }
}

// The window is recorded as itself, whatever covers it or however far it hangs off the screen:
// its own pixels, not the screen's.
TEST_F(RecordOnX11, ACoveredOrPartlyOffScreenWindowIsRecordedAsItself) {
  // Differs from kPainted by 168, 128 and 188, so a sampled pixel of the cover is counted as off
  // colour.
  constexpr std::uint32_t kCover = 0xd02020;  // RGB 208, 32, 32
  struct Case {
    const char* what;
    x11::testing::TestWindow shared;
    std::optional<x11::testing::TestWindow> cover;
  };
  // The shared window is 640x480 by default. The first cover spans x 50 to 850 and y 50 to 650,
  // hiding all of it. The second begins at x 420, which is 320 pixels into the window, and hides
  // its right half from top to bottom. In the last case only 1920 - 1600 = 320 by 1080 - 900 = 180
  // pixels are on the screen.
  const Case cases[] = {
      {"covered by a window of another colour", {.x = 100, .y = 100, .net_wm_name = "Shared"},
       x11::testing::TestWindow{.x = 50, .y = 50, .width = 800, .height = 600, .net_wm_name = "Cover"}},
      {"half covered", {.x = 100, .y = 100, .net_wm_name = "Shared"},
       x11::testing::TestWindow{.x = 420, .y = 0, .width = 800, .height = 800, .net_wm_name = "Cover"}},
      {"partly off the screen", {.x = 1600, .y = 900, .net_wm_name = "Shared"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto shared = create_window(conn(), c.shared);
    paint_window(conn(), shared, kPainted);
    std::optional<x11::WindowId> cover;
    if (c.cover) {
      // X puts a new window on top of its siblings, so the cover has to be created after the
      // shared window.
      cover = create_window(conn(), *c.cover);
      paint_window(conn(), *cover, kCover);
    }
    std::string out = (folder_.path() / "covered.mkv").string();
    auto r = tandor_record(static_cast<std::int64_t>(shared), out, {"--seconds", "2", "--codec", "h264", "--fps", "30"});
    ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.out << r.err;
    auto frame = first_frame(out);
    ASSERT_TRUE(frame) << c.what;
    EXPECT_EQ(frame->width, 640) << c.what;
    EXPECT_EQ(frame->height, 480) << c.what;
    EXPECT_EQ(off_colour_pixels(*frame, kPainted), 0) << c.what;
    // Both windows go before the next case, so that a leftover cover cannot lie over the next
    // shared window.
    if (cover) XDestroyWindow(conn().display(), *cover);
    XDestroyWindow(conn().display(), shared);
    XSync(conn().display(), False);
  }
}

TEST_F(RecordOnX11, TheWindowOrTheDisplayGoingEndsTheRecordingWithOneErrorLine) {
  struct Case {
    const char* what;
    std::function<void(x11::WindowId)> change;
    // A regular expression, hence the escaped parentheses in the first case. The window number is
    // left open because record_through creates the window itself.
    std::string err;
  };
  auto destroy = [&](x11::WindowId window) {
    XDestroyWindow(conn().display(), window);
    XSync(conn().display(), False);
  };
  auto stop_server = [&](x11::WindowId) { server_.stop(); };
  // The last case ends the server, so it comes last.
  const Case cases[] = {
      {"destroyed window", destroy, "Error: The captured window was closed \\(window [0-9]+ was destroyed\\)\n"},
      {"lost display", stop_server, "Error: lost the connection to the X display " + server_.display() + "\n"},
  };
  for (const auto& c : cases) {
    // Twenty seconds are asked for and the change comes after one, so the recording is far from
    // its normal end when the window or the server goes.
    auto ended = record_through(c.change, (folder_.path() / "ended.mkv").string(), 20);
    EXPECT_EQ(ended.exit_code, 1) << c.what << ": " << ended.out << ended.err;
    // regex_match has to cover the whole text, so another line before or after the expected one
    // fails the case.
    EXPECT_TRUE(std::regex_match(ended.err, std::regex(c.err))) << c.what << ": " << ended.err;
  }
}

}  // namespace
}  // namespace tandor::engine
