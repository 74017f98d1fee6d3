#pragma once
// Which windows can be shared, and what a capture of a window handle (or of the whole display,
// handle 0) points at.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/windows.hpp"

namespace tandor::engine::capture {

struct CaptureTarget {
  std::string title{};    // never empty
  std::string process{};  // executable file name, empty when unreadable
  std::int64_t hwnd = 0;
  std::uint32_t pid = 0;
  std::int32_t width = 0;   // client area, at least 320
  std::int32_t height = 0;  // at least 240
};

inline constexpr std::int32_t kMinCaptureWidth = 320;
inline constexpr std::int32_t kMinCaptureHeight = 240;

// Appends `window` to `targets` when it qualifies: viewable, managed (not override-redirect),
// not transient for another window, of the normal type, titled, and at least 320 x 240.
void collect_capture_target(const x11::TopLevelWindow& window, std::vector<CaptureTarget>& targets);

// Every qualifying window of the display, topmost first.
Result<std::vector<CaptureTarget>> enumerate_capture_targets(const x11::Connection& connection);

// What a `--hwnd` value captures.
struct CaptureSource {
  bool whole_display = false;
  x11::WindowId window = 0;  // 0 for the whole display
  std::int32_t width = 0;
  std::int32_t height = 0;
  int refresh_hz = 60;
};

// Xwayland's root window holds none of the desktop's pixels, so its capture would be all black.
inline constexpr std::string_view kNoWholeScreenOnWayland =
    "the whole screen cannot be captured on a Wayland desktop; share a window instead";

// Handle 0 is the whole display, except on Xwayland; any other handle must name an existing window.
Result<CaptureSource> resolve_capture_source(const x11::Connection& connection, std::int64_t hwnd);

// The same check on a display of its own: whether `hwnd` can be captured at all.
Status check_capture_source(std::int64_t hwnd);

// The capture element for a source, for a pipeline description.
std::string capture_element_description(const CaptureSource& source);

}  // namespace tandor::engine::capture
