#pragma once
// The settings of one capture for `record`, `loopback` and `host`: the quality options applied to
// what the X server reports about the captured window or display.

#include <cstdint>

#include "common/error.hpp"
#include "engine/src/media/bitrate.hpp"
#include "engine/src/media/quality_args.hpp"
#include "platform/x11/connection.hpp"

namespace tandor::engine::capture {

// What `connection` knows about a window handle (0: the whole display). A query about a window
// that does not exist comes back empty, so the automatic choices fall back to their defaults.
CaptureTargetQueries x11_target_queries(const x11::Connection& connection);

// Opens the X display and chooses the settings for capturing `hwnd`.
Result<CaptureSettings> choose_capture_settings(const QualityArgs& quality, int64_t hwnd);

}  // namespace tandor::engine::capture
