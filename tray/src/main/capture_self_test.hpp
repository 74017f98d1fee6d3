#pragma once
// "--test-capture": lists the capturable windows through the engine, takes each one's thumbnail
// as the share picker would, and writes one line per window to tandor-capture-test.txt in the
// private temporary folder. It opens no window and does not claim the single instance, so it
// also runs beside a client.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "tray/src/supervisor/window_target.hpp"
#include "tray/src/supervisor/window_thumbnails.hpp"

namespace tandor::tray {

inline constexpr const char* kCaptureTestSwitch = "--test-capture";
inline constexpr const char* kCaptureTestFile = "tandor-capture-test.txt";

using ThumbnailCapture = std::function<std::optional<WindowThumbnail>(std::int64_t window)>;

// "OK    {w}x{h} {bytes} bytes   {title}" or "FAIL" and 22 spaces and the title, one line each;
// "list failed: {outermost message}" when the listing failed.
std::string capture_report(const Result<std::vector<WindowTarget>>& listing, const ThumbnailCapture& capture);

// Whether the command line asks for the self-test, the program's own path included.
bool wants_capture_self_test(int argc, char** argv);

// Runs the self-test against the engine beside this program; a report that cannot be written is
// dropped.
void run_capture_self_test();

}  // namespace tandor::tray
