/*
 * Turns a live X connection into the four lookups that the bitrate chooser asks about a capture
 * target, then runs the chooser with them. The lookups hold no data of their own: each call goes
 * back to the shared connection, and an unusable handle, size or rate becomes an empty answer.
 */
#include "engine/src/capture/capture_settings.hpp"

#include <limits>
#include <optional>

#include "platform/x11/windows.hpp"

namespace tandor::engine::capture {
namespace {

// Zero and negative handles are refused, and so is anything above 4294967295: 4294967296 would
// otherwise be cut to window 0.
std::optional<x11::WindowId> window_id(int64_t hwnd) {
  if (hwnd <= 0 || hwnd > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<x11::WindowId>(hwnd);
}

std::optional<Scale> positive_size(int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  return Scale{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

}  // namespace

CaptureTargetQueries x11_target_queries(const x11::Connection& connection) {
  // The lambdas copy this pointer, not the connection, which must therefore outlive the returned
  // queries.
  const x11::Connection* c = &connection;
  return CaptureTargetQueries{
      .refresh_rate = [c](int64_t window) -> std::optional<uint32_t> {
        std::optional<x11::WindowId> id;
        // Only handle 0 may leave `id` empty; a malformed handle returns early so that it isn't
        // looked up as the whole display.
        if (window != 0) {
          id = window_id(window);
          if (!id) return std::nullopt;
        }
        int hz = x11::refresh_rate_hz(*c, id);
        if (hz <= 0) return std::nullopt;
        return static_cast<uint32_t>(hz);
      },
      .client_size = [c](int64_t window) -> std::optional<Scale> {
        auto id = window_id(window);
        if (!id) return std::nullopt;
        auto geometry = x11::window_geometry(*c, *id);
        if (!geometry) return std::nullopt;
        return positive_size(geometry->width, geometry->height);
      },
      .display_size = [c]() -> std::optional<Scale> {
        auto geometry = x11::root_geometry(*c);
        return positive_size(geometry.width, geometry.height);
      },
      .owner_pid = [c](int64_t window) -> std::optional<uint32_t> {
        auto id = window_id(window);
        if (!id) return std::nullopt;
        return x11::window_pid(*c, *id);
      },
  };
}

Result<CaptureSettings> choose_capture_settings(const QualityArgs& quality, int64_t hwnd) {
  auto connection = x11::Connection::open();
  if (!connection) return fail(std::move(connection.error()));
  BitrateEnvironment environment{.target = x11_target_queries(*connection)};
  return choose_video_bitrate(quality, hwnd, environment);
}

}  // namespace tandor::engine::capture
