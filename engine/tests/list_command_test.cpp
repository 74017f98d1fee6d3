// Which windows `list` keeps, in which order, and the two printed forms, without an X server.
#include <gtest/gtest.h>

#include "engine/src/capture/list_command.hpp"

namespace tandor::engine::capture {
namespace {

// Gives a window that passes the filter as long as its title and size do, so each test case needs
// to change only the one property it is about.
x11::TopLevelWindow window(std::string title, int width, int height) {
  x11::TopLevelWindow w;
  w.id = 0x400001;
  w.title = std::move(title);
  w.geometry.width = width;
  w.geometry.height = height;
  w.viewable = true;
  return w;
}

// The pid is a filler; the sorting test tells its targets apart by hwnd alone.
CaptureTarget target(std::int64_t hwnd, std::int32_t width, std::int32_t height, std::string title = "t",
                     std::string process = "p") {
  return CaptureTarget{.title = std::move(title), .process = std::move(process), .hwnd = hwnd, .pid = 7,
                       .width = width, .height = height};
}

// Each refused case differs from an accepted window in one respect, so a failure points at a
// single rule. The limits are inclusive and apply to each side separately: 319x800 is refused
// although its area is more than three times that of the accepted 320x240.
TEST(CollectCaptureTarget, KeepsOnlyShareableWindows) {
  struct Case {
    const char* what;
    x11::TopLevelWindow window;
    bool kept;
  };
  // Takes the window by value, so every case starts from an untouched base. The change is a
  // generic parameter because each lambda has a type of its own.
  auto with = [](x11::TopLevelWindow w, auto change) {
    change(w);
    return w;
  };
  const auto base = window("Game", 1280, 720);
  const Case cases[] = {
      {"ordinary window", base, true},
      {"smallest size", window("Game", 320, 240), true},
      {"one pixel too narrow", window("Game", 319, 800), false},
      {"one pixel too low", window("Game", 800, 239), false},
      {"untitled", window("", 1280, 720), false},
      {"not mapped", with(base, [](auto& w) { w.viewable = false; }), false},
      {"override-redirect pop-up", with(base, [](auto& w) { w.override_redirect = true; }), false},
      {"transient dialog", with(base, [](auto& w) { w.transient = true; }), false},
      {"dock or utility type", with(base, [](auto& w) { w.normal_type = false; }), false},
  };
  for (const auto& c : cases) {
    std::vector<CaptureTarget> targets;
    collect_capture_target(c.window, targets);
    EXPECT_EQ(targets.size(), c.kept ? 1u : 0u) << c.what;
  }
}

TEST(CollectCaptureTarget, RecordsTheWindowAndAppends) {
  // Starts with one entry already in the list, so that overwriting or clearing it would show up in
  // the size check.
  std::vector<CaptureTarget> targets{target(1, 400, 300)};
  auto w = window("Game", 1920, 1080);
  w.id = 0x1c00007;
  w.pid = 0;  // unset _NET_WM_PID: no process to name
  collect_capture_target(w, targets);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1].hwnd, 0x1c00007);
  EXPECT_EQ(targets[1].title, "Game");
  EXPECT_EQ(targets[1].process, "");
  EXPECT_EQ(targets[1].pid, 0u);
  EXPECT_EQ(targets[1].width, 1920);
  EXPECT_EQ(targets[1].height, 1080);
}

TEST(SortCaptureTargets, LargestAreaFirstAndStableForTies) {
  // Targets 1, 2 and 5 all have 2073600 pixels, one of them in portrait, and must keep their input
  // order. Target 3 has 3686400 and goes first, target 4 has 76800 and goes last.
  std::vector<CaptureTarget> targets{target(1, 1920, 1080), target(2, 1080, 1920), target(3, 2560, 1440),
                                     target(4, 320, 240), target(5, 1920, 1080)};
  sort_capture_targets(targets);
  std::vector<std::int64_t> order;
  for (const auto& t : targets) order.push_back(t.hwnd);
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 1, 2, 5, 4}));

  // Areas beyond 32 bits compare correctly.
  std::vector<CaptureTarget> huge{target(1, 70000, 70000), target(2, 65536, 65537)};
  sort_capture_targets(huge);
  EXPECT_EQ(huge[0].hwnd, 1);
}

TEST(FormatCaptureTable, EmptyListIsOneNotice) {
  EXPECT_EQ(format_capture_table({}), "No capturable windows found.\n");
}

// The columns are 12, 11 and 24 characters wide, with the size aligned right. A longer value
// pushes the rest of its row along instead of being cut: the 15-digit hwnd and the 38-character
// process name are printed whole. Titles stop at 48 characters, and line breaks and tabs in them
// become spaces so that a target stays on one row.
TEST(FormatCaptureTable, ColumnsArePaddedByCharactersAndOnlyTheTitleIsCut) {
  std::string sixty(60, 'x');
  // Each "é" takes two bytes, so 48 characters are the first 96 bytes of this string. Cutting or
  // padding by bytes would give a different row here and for "ñandú".
  std::string letters;
  for (int i = 0; i < 50; ++i) letters += "é";
  std::string long_process = "a-very-long-process-name-beyond-24.bin";
  std::vector<CaptureTarget> targets{
      target(62914567, 1920, 1080, sixty, "game"),
      target(-5, 320, 240, letters, "ñandú"),
      target(123456789012345, 12345678, 1234, "Line\nbreak\ttab", long_process),
  };
  std::string expected =
      "HWND                SIZE  PROCESS                  TITLE\n"
      "62914567       1920x1080  game                     " + std::string(48, 'x') + "\n"
      "-5               320x240  ñandú                    " + letters.substr(0, 96) + "\n"
      "123456789012345 12345678x1234  " + long_process + " Line break tab\n";
  EXPECT_EQ(format_capture_table(targets), expected);
}

// Quotes, backslashes and control characters are escaped, while other non-ASCII text goes out as
// plain UTF-8. The 60-character title is not cut as it is in the table, and the largest 32-bit pid
// must not turn negative.
TEST(FormatCaptureJson, MembersInOrderWithTitlesWholeAndEscaped) {
  EXPECT_EQ(format_capture_json({}), "[]\n");
  std::string sixty(60, 'y');
  std::vector<CaptureTarget> targets{
      CaptureTarget{.title = "Say \"hi\" \\ \x01\n 世界", .process = "gäme", .hwnd = -3, .pid = 4294967295u,
                    .width = 800, .height = 600},
      CaptureTarget{.title = sixty, .process = "", .hwnd = 2, .pid = 0, .width = 320, .height = 240},
  };
  EXPECT_EQ(format_capture_json(targets),
            "[{\"hwnd\":-3,\"pid\":4294967295,\"title\":\"Say \\\"hi\\\" \\\\ \\u0001\\n 世界\",\"process\":\"gäme\","
            "\"width\":800,\"height\":600},"
            "{\"hwnd\":2,\"pid\":0,\"title\":\"" + sixty + "\",\"process\":\"\",\"width\":320,\"height\":240}]\n");
}

// The window id is written in decimal: 0x2a00005 is 44040197.
TEST(CaptureElementDescription, WindowOrWholeDisplay) {
  EXPECT_EQ(capture_element_description({.whole_display = false, .window = 0x2a00005}),
            "tandorwindowsrc xid=44040197");
  EXPECT_EQ(capture_element_description({.whole_display = true}), "ximagesrc use-damage=false show-pointer=true");
}

}  // namespace
}  // namespace tandor::engine::capture
