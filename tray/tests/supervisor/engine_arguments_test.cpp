/*
 * Checks the conversions around an engine session without starting a process: the scaled share
 * size, the argument lists for host, watch and login, the window list read from printed output,
 * and the wording of exit codes. Expected values are written out in full, so argument order counts
 * as well as content. The window list runs from a table in which a case names either the targets
 * or a piece of the error text.
 */
#include <gtest/gtest.h>

#include "tray/src/supervisor/engine_sessions.hpp"
#include "tray/src/supervisor/window_listing.hpp"

namespace tandor::tray {
namespace {

TEST(ShareScale, FitsThePresetNeverEnlargedAndEven) {
  struct Case {
    std::size_t quality;
    std::int32_t w, h;
    ShareScale expected;
  };
  // 2560x1600 shrinks by 1080/1600 to 1728x1080. 1921x1081 shrinks by 1080/1081 to a width of
  // about 1919.2, which goes down to the even 1918. Sizes already within the preset only lose
  // their odd pixel, as 5x3 becomes 4x2, and zero or negative sides become 2.
  for (auto c : {Case{0, 1000, 500, {1000, 500}}, Case{1, 2560, 1600, {1728, 1080}}, Case{1, 1921, 1081, {1918, 1080}},
                 Case{2, 0, 0, {2, 2}}, Case{3, -5, 7, {2, 6}}, Case{0, 5, 3, {4, 2}}, Case{7, 7680, 4320, {3840, 2160}}}) {
    EXPECT_EQ(share_scale(quality_preset(c.quality), c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
  EXPECT_EQ(quality_preset(7).name, "2160p");
}

TEST(EngineArguments, HostWatchAndLogin) {
  // A negative handle has to come through as signed decimal text, and an empty friend list must
  // leave out `--visible-to` altogether.
  WindowTarget target{.hwnd = -3, .title = "t", .process = "p", .width = 1280, .height = 720};
  HostSettings settings{.relay = "wss://relay/ws", .quality = 0, .fps = 120, .friend_ids = {}};
  EXPECT_EQ(host_arguments(target, settings),
            (std::vector<std::string>{"host", "--hwnd", "-3", "--server", "wss://relay/ws", "--codec", "auto", "--fps",
                                      "120", "--scale", "1280x720"}));
  settings.friend_ids = {"1", "2"};
  auto with_friends = host_arguments(target, settings);
  EXPECT_EQ(std::vector<std::string>(with_friends.end() - 2, with_friends.end()),
            (std::vector<std::string>{"--visible-to", "1,2"}));
  EXPECT_EQ(watch_arguments("ABC-234", "ws://r", 6),
            (std::vector<std::string>{"watch", "--code", "ABC-234", "--server", "ws://r", "--cascade", "0",
                                      "--profile", "friend"}));
  EXPECT_EQ(login_arguments("ws://r"), (std::vector<std::string>{"login", "--server", "ws://r"}));
}

// An empty vector in `targets` means that parsing succeeds and finds no windows; `nullopt` means
// that it must fail.
struct ListCase {
  const char* out;
  std::optional<std::vector<WindowTarget>> targets;
  const char* error_part;  // a piece of the error text when it fails
};

class WindowListOutput : public ::testing::TestWithParam<ListCase> {};

TEST_P(WindowListOutput, ReadsTheFirstArrayLine) {
  const auto& c = GetParam();
  auto listed = parse_window_list(c.out);
  if (c.targets) {
    ASSERT_TRUE(listed) << listed.error().full();
    EXPECT_EQ(*listed, *c.targets);
  } else {
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().full().find(c.error_part), std::string::npos) << listed.error().full();
  }
}

// The largest signed 64-bit handle: a parser that went through a double would round it and fail
// the comparison.
const WindowTarget kGame{.hwnd = 9223372036854775807, .title = "Game", .process = "game", .width = 800, .height = 600};

// The first case has a line before the array, leading spaces, a CR LF ending and an unknown `pid`
// field, none of which may matter. Output with no array line is an empty list, not an error, but
// text after the array is refused. The width 2147483648 is one more than a signed 32-bit integer
// holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowListOutput,
    ::testing::Values(
        ListCase{"listing windows\n  [{\"pid\":3,\"hwnd\":9223372036854775807,\"title\":\"Game\",\"process\":\"game\","
                 "\"width\":800,\"height\":600}]\r\n",
                 std::vector<WindowTarget>{kGame}, ""},
        ListCase{"nothing here\n", std::vector<WindowTarget>{}, ""},
        ListCase{"[] trailing", std::nullopt, "at line"},
        ListCase{"[{\"hwnd\":1,\"title\":\"\",\"process\":\"\",\"height\":1}]", std::nullopt, "missing field `width`"},
        ListCase{"[{\"hwnd\":1,\"hwnd\":2,\"title\":\"\",\"process\":\"\",\"width\":1,\"height\":1}]", std::nullopt,
                 "duplicate field `hwnd`"},
        ListCase{"[{\"hwnd\":1,\"title\":\"\",\"process\":\"\",\"width\":2147483648,\"height\":1}]", std::nullopt,
                 "invalid value"},
        ListCase{"[3]", std::nullopt, "struct WindowTarget"}));

TEST(WindowListing, ExitCodesInDecimalOrHex) {
  EXPECT_EQ(describe_exit_code(1), "exit code: 1");
  EXPECT_EQ(describe_exit_code(3221225477u), "exit code: 0xc0000005");
}

}  // namespace
}  // namespace tandor::tray
