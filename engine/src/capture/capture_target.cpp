/*
 * Filters the display's windows down to the shareable ones and turns a chosen handle into a source
 * with its size and refresh rate. A listed handle can come back later through the resolver, which
 * asks the X server again rather than relying on the list. The resolved source then selects the
 * text of the capture element.
 */
#include "engine/src/capture/capture_target.hpp"

#include <fmt/format.h>

#include <limits>

#include "engine/src/capture/window_source.hpp"

namespace tandor::engine::capture {

void collect_capture_target(const x11::TopLevelWindow& window, std::vector<CaptureTarget>& targets) {
  if (!window.viewable || window.override_redirect || window.transient || !window.normal_type) return;
  if (window.title.empty()) return;
  // The limits are inclusive: 320x240 passes, while 319x1000 is left out.
  if (window.geometry.width < kMinCaptureWidth || window.geometry.height < kMinCaptureHeight) return;
  targets.push_back(CaptureTarget{
      .title = window.title,
      .process = x11::process_image_name(window.pid),
      .hwnd = static_cast<std::int64_t>(window.id),
      .pid = window.pid,
      .width = window.geometry.width,
      .height = window.geometry.height,
  });
}

Result<std::vector<CaptureTarget>> enumerate_capture_targets(const x11::Connection& connection) {
  auto windows = x11::list_top_level_windows(connection);
  if (!windows) return fail(std::move(windows.error()));
  std::vector<CaptureTarget> targets;
  // Targets keep the order in which the windows were listed, since qualifying ones are only
  // appended.
  for (const auto& window : *windows) collect_capture_target(window, targets);
  return targets;
}

Result<CaptureSource> resolve_capture_source(const x11::Connection& connection, std::int64_t hwnd) {
  if (hwnd == 0) {
    // Refused before any geometry is read, so a whole-display source is never returned for
    // Xwayland.
    if (x11::is_xwayland(connection)) return fail(std::string(kNoWholeScreenOnWayland));
    auto root = x11::root_geometry(connection);
    return CaptureSource{.whole_display = true,
                         .window = 0,
                         .width = root.width,
                         .height = root.height,
                         .refresh_hz = x11::refresh_rate_hz(connection)};
  }
  // X window ids are 29-bit; anything outside 32 bits cannot name a window.
  if (hwnd < 0 || hwnd > std::numeric_limits<std::uint32_t>::max()) {
    return fail(fmt::format("window {} does not exist", hwnd));
  }
  // The range check above keeps this narrowing lossless; without it a large handle could name some
  // other window.
  auto id = static_cast<x11::WindowId>(hwnd);
  auto geometry = x11::window_geometry(connection, id);
  // The geometry query doubles as the existence test, so a window closed since it was listed fails
  // here with the same message as an impossible handle.
  if (!geometry) return fail(fmt::format("window {} does not exist", hwnd));
  return CaptureSource{.whole_display = false,
                       .window = id,
                       .width = geometry->width,
                       .height = geometry->height,
                       .refresh_hz = x11::refresh_rate_hz(connection, id)};
}

// The resolved source is dropped and the connection closed on return, so success holds only for
// that moment and a later capture must resolve again.
Status check_capture_source(std::int64_t hwnd) {
  auto connection = x11::Connection::open();
  if (!connection) return fail(std::move(connection.error()));
  if (auto source = resolve_capture_source(*connection, hwnd); !source) return fail(std::move(source.error()));
  return {};
}

std::string capture_element_description(const CaptureSource& source) {
  // The whole display is the screen with its pointer (damage tracking would drop frames of windows
  // that redraw without damage events); a window is its own pixels, without the pointer.
  if (source.whole_display) return "ximagesrc use-damage=false show-pointer=true";
  return fmt::format("{} xid={}", kWindowSourceFactory, source.window);
}

}  // namespace tandor::engine::capture
