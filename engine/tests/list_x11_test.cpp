// `tandor list` and the capture targets against a private X server holding only this test's
// windows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "engine/src/capture/capture_target.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/run_process.hpp"

// Last, and without its Status macro: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#undef Status

namespace tandor::engine::capture {
namespace {

using x11::testing::create_window;

// Every test gets its own X server, so the windows it creates are the only ones a listing can
// find. Some tests run the built program as a separate process, others call the capture functions
// over the fixture's connection.
class ListOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    auto opened = x11::Connection::open(server_.display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
  }

  // Puts the program and its subcommand in front of the given arguments and points DISPLAY at the
  // private server, so the desktop of whoever runs the tests is not listed.
  tandor::testing::ProcessResult tandor_list(std::vector<std::string> args) {
    args.insert(args.begin(), {tandor::testing::built_program("tandor"), "list"});
    return tandor::testing::run_process(args, {.env = {{"DISPLAY", server_.display()}}});
  }

  const x11::Connection& conn() const { return *connection_; }

  // Declared before the connection and therefore destroyed after it: the connection closes while
  // its server still runs.
  x11::testing::Xvfb server_;
  std::optional<x11::Connection> connection_;
};

// Finding nothing is a success in both forms. The notice goes to standard output, and standard
// error stays empty.
TEST_F(ListOnX11, EmptyDisplayGivesTheEmptyForms) {
  auto json = tandor_list({"--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
  auto table = tandor_list({});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out, "No capturable windows found.\n");
  EXPECT_EQ(table.err, "");
}

TEST_F(ListOnX11, ListsShareableWindowsLargestFirst) {
  // Windows that carry this process's own pid can be resolved to a known process name, the test
  // binary's "list_x11_tests" expected below.
  auto me = static_cast<std::uint32_t>(getpid());
  auto first_hd = create_window(conn(), {.width = 1280, .height = 720, .net_wm_name = "First HD", .pid = me});
  auto big = create_window(conn(), {.width = 1600, .height = 900, .net_wm_name = "Big \"one\"", .pid = me});
  // Sets only the older WM_NAME and no pid, so the title has to come from the fallback property,
  // and the listing shows pid 0 with an empty process. Being created after the first window of the
  // same size, it lies above it and is listed before it.
  auto second_hd = create_window(conn(), {.width = 1280, .height = 720, .wm_name = "Second HD"});
  // Everything below must be left out.
  create_window(conn(), {.width = 319, .height = 800, .net_wm_name = "Too narrow", .pid = me});
  // This one has no title under either property, which alone keeps it out.
  create_window(conn(), {.width = 1280, .height = 720, .pid = me});
  create_window(conn(), {.net_wm_name = "Save as", .pid = me, .transient_for = big});
  create_window(conn(), {.net_wm_name = "Tooltip", .override_redirect = true});
  create_window(conn(), {.net_wm_name = "Dock", .window_type = "_NET_WM_WINDOW_TYPE_DOCK"});
  create_window(conn(), {.net_wm_name = "Unmapped", .map = false});

  auto r = tandor_list({"--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The equal-area windows keep the enumeration's topmost-first order.
  std::string expected = "[{\"hwnd\":" + std::to_string(big) + ",\"pid\":" + std::to_string(me) +
                         ",\"title\":\"Big \\\"one\\\"\",\"process\":\"list_x11_tests\",\"width\":1600,\"height\":900},"
                         "{\"hwnd\":" + std::to_string(second_hd) +
                         ",\"pid\":0,\"title\":\"Second HD\",\"process\":\"\",\"width\":1280,\"height\":720},"
                         "{\"hwnd\":" + std::to_string(first_hd) + ",\"pid\":" + std::to_string(me) +
                         ",\"title\":\"First HD\",\"process\":\"list_x11_tests\",\"width\":1280,\"height\":720}]\n";
  EXPECT_EQ(r.out, expected);

  auto table = tandor_list({});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  std::string hwnd = std::to_string(big);
  // The inner find gives the end of the header and the outer one the end of the first row, so the
  // comparison covers exactly these two lines. X window ids have at most 29 bits, nine decimal
  // digits, so the padding to 12 cannot go below zero.
  EXPECT_EQ(table.out.substr(0, table.out.find('\n', table.out.find('\n') + 1) + 1),
            "HWND                SIZE  PROCESS                  TITLE\n" + hwnd + std::string(12 - hwnd.size(), ' ') +
                "    1600x900  list_x11_tests           Big \"one\"\n");
  // One header and three windows: the refused windows are missing from the table as well as from
  // the JSON.
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 4);
}

// A window manager puts each client inside a frame window of its own, so the clients are no longer
// children of the root. The listing has to look through the frames and report the ids the clients
// were created with.
TEST_F(ListOnX11, UnderAWindowManagerListsItsClientsNotItsFrames) {
  x11::testing::WindowManager manager(server_.display());
  ASSERT_TRUE(manager.running()) << "openbox did not start";
  auto game = create_window(conn(), {.width = 1024, .height = 768, .net_wm_name = "Managed game"});
  auto chat = create_window(conn(), {.width = 640, .height = 480, .net_wm_name = "Chat"});

  // The manager reparents and maps the clients in its own time.
  std::vector<CaptureTarget> targets;
  // Asks again every 20 ms, up to 250 times, which allows the manager about five seconds. The loop
  // ends as soon as both windows are listed.
  for (int i = 0; i < 250 && targets.size() < 2; ++i) {
    auto listed = enumerate_capture_targets(conn());
    ASSERT_TRUE(listed) << listed.error().full();
    targets = std::move(*listed);
    if (targets.size() < 2) usleep(20000);
  }
  ASSERT_EQ(targets.size(), 2u);
  std::vector<std::int64_t> ids{targets[0].hwnd, targets[1].hwnd};
  // Both sides are sorted because this test is about which windows appear and not about their
  // order.
  std::sort(ids.begin(), ids.end());
  std::vector<std::int64_t> expected{static_cast<std::int64_t>(game), static_cast<std::int64_t>(chat)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  // The sizes must be those of the clients; a frame's size would include its decorations.
  for (const auto& t : targets) {
    bool is_game = t.hwnd == static_cast<std::int64_t>(game);
    EXPECT_EQ(t.width, is_game ? 1024 : 640) << t.title;
    EXPECT_EQ(t.height, is_game ? 768 : 480) << t.title;
  }
}

TEST_F(ListOnX11, NoDisplayIsOneErrorLine) {
  // Calls run_process directly because tandor_list would set DISPLAY. Even with --json the failure
  // leaves standard output empty, so a reader of the JSON never gets half an answer.
  auto r = tandor::testing::run_process({tandor::testing::built_program("tandor"), "list", "--json"},
                                        {.env = {{"DISPLAY", std::nullopt}}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: could not open the X display: DISPLAY is not set\n");
}

TEST_F(ListOnX11, CaptureSourceIsAWindowOrTheWholeDisplay) {
  // Zero asks for the whole display and any other number for a window with that id.
  auto display = resolve_capture_source(conn(), 0);
  ASSERT_TRUE(display) << display.error().full();
  EXPECT_TRUE(display->whole_display);
  EXPECT_EQ(display->width, 1920);
  EXPECT_EQ(display->height, 1080);
  EXPECT_GE(display->refresh_hz, 2);

  auto w = create_window(conn(), {.width = 1024, .height = 768, .net_wm_name = "Game"});
  auto source = resolve_capture_source(conn(), static_cast<std::int64_t>(w));
  ASSERT_TRUE(source) << source.error().full();
  EXPECT_FALSE(source->whole_display);
  EXPECT_EQ(source->window, w);
  EXPECT_EQ(source->width, 1024);
  EXPECT_EQ(source->height, 768);

  XDestroyWindow(conn().display(), w);
  // XDestroyWindow only queues a request in the client; XSync sends it and waits until the server
  // has handled it, so the window is gone before it is looked up.
  XSync(conn().display(), False);
  // X ids have 32 bits, but the argument has 64. Cut to 32 bits, 1 << 40 would become 0 and could
  // pass for the whole display, so numbers out of range must be refused, and the message has to
  // show them as they were given.
  for (std::int64_t bad : {static_cast<std::int64_t>(w), std::int64_t{-1}, std::int64_t{1} << 40}) {
    auto missing = resolve_capture_source(conn(), bad);
    ASSERT_FALSE(missing) << bad;
    EXPECT_EQ(missing.error().message(), "window " + std::to_string(bad) + " does not exist");
  }
}

}  // namespace
}  // namespace tandor::engine::capture
