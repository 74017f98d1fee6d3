/*
 * Builds the capture report and writes it to a file. The listing and the thumbnail function are
 * passed into the report builder, so its text can be produced from other sources too; the runner
 * supplies the real ones and writes after each window has been tried.
 */
#include "tray/src/main/capture_self_test.hpp"

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <string_view>

#include "common/paths.hpp"
#include "tray/src/supervisor/window_listing.hpp"

namespace tandor::tray {

std::string capture_report(const Result<std::vector<WindowTarget>>& listing, const ThumbnailCapture& capture) {
  if (!listing) return fmt::format("list failed: {}\n", listing.error().message());
  std::string report;
  for (const WindowTarget& window : *listing) {
    // A failed capture gets its own line and the loop goes on, so one window does not hide the
    // rest.
    if (auto thumbnail = capture(window.hwnd))
      report += fmt::format("OK    {}x{} {} bytes   {}\n", thumbnail->width, thumbnail->height, thumbnail->bgra.size(),
                            window.title);
    else
      report += fmt::format("FAIL                      {}\n", window.title);
  }
  return report;
}

bool wants_capture_self_test(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (std::string_view(argv[i]) == kCaptureTestSwitch) return true;
  return false;
}

void run_capture_self_test() {
  // The listing takes a cancel flag; nothing sets this one.
  const std::atomic<bool> never_cancelled{false};
  const std::string report = capture_report(list_capture_windows(never_cancelled), capture_window_thumbnail);
  auto folder = paths::private_temp_dir();
  if (!folder) return;
  std::ofstream out(*folder / kCaptureTestFile, std::ios::binary | std::ios::trunc);
  out << report;
}

}  // namespace tandor::tray
