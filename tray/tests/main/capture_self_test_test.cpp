// The capture self-test's report.

#include <gtest/gtest.h>

#include "tray/src/main/capture_self_test.hpp"

namespace tandor::tray {
namespace {

TEST(CaptureReport, OneLinePerWindowOrOneListingFailure) {
  const std::vector<WindowTarget> windows{{11, "Editor — notes", "ed", 800, 600}, {12, "Player", "pl", 640, 480}};
  // Only window 11 can be captured, so one report holds both a success and a failure.
  auto capture = [](std::int64_t window) -> std::optional<WindowThumbnail> {
    if (window != 11) return std::nullopt;
    // 320 × 180 pixels at 4 bytes each make the 230400 bytes in the expected line.
    return WindowThumbnail{320, 180, std::vector<std::uint8_t>(320 * 180 * 4)};
  };
  EXPECT_EQ(capture_report(windows, capture),
            "OK    320x180 230400 bytes   Editor — notes\n"
            "FAIL                      Player\n");
  // No windows gives an empty report, which differs from a listing that failed.
  EXPECT_EQ(capture_report(std::vector<WindowTarget>{}, capture), "");
  // The report shows the outer message alone; the cause "inner" is left out.
  const Result<std::vector<WindowTarget>> failed = std::unexpected(Error("window enumeration timed out").caused_by(Error("inner")));
  EXPECT_EQ(capture_report(failed, capture), "list failed: window enumeration timed out\n");
}

// The switch must match in case, and the scan starts at the first argument, so even argv[0]
// counts.
TEST(CaptureReport, SwitchAnywhereOnTheCommandLine) {
  char program[] = "tandor-tray";
  char other[] = "--verbose";
  char sw[] = "--test-capture";
  char upper[] = "--TEST-CAPTURE";
  char* with[] = {program, other, sw};
  char* without[] = {program, upper};
  char* first[] = {sw};
  EXPECT_TRUE(wants_capture_self_test(3, with));
  EXPECT_FALSE(wants_capture_self_test(2, without));
  EXPECT_TRUE(wants_capture_self_test(1, first));
}

}  // namespace
}  // namespace tandor::tray
