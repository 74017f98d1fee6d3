#pragma once
// The long-running engine children: `login`, `host` and `watch`, their command lines, and the
// readers that turn their output into session state.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "tray/src/background/child_holders.hpp"
#include "tray/src/supervisor/window_target.hpp"

namespace tandor::tray {

struct QualityPreset {
  std::string_view name;
  std::uint32_t width;
  std::uint32_t height;
};

// By the model's quality index, clamped to the last preset.
const QualityPreset& quality_preset(std::size_t index);

struct ShareScale {
  std::uint32_t width;
  std::uint32_t height;
  friend bool operator==(const ShareScale&, const ShareScale&) = default;
};

// The window's own size scaled down (never up) to fit the preset, aspect kept, even, at least 2.
ShareScale share_scale(const QualityPreset& preset, std::int32_t window_width, std::int32_t window_height);

struct HostSettings {
  std::string relay;
  std::size_t quality = 0;
  unsigned fps = 60;
  std::vector<std::string> friend_ids;  // "--visible-to" only when not empty
};

std::vector<std::string> login_arguments(std::string_view relay);
std::vector<std::string> host_arguments(const WindowTarget& target, const HostSettings& settings);
std::vector<std::string> watch_arguments(std::string_view code, std::string_view relay, std::uint32_t cascade);

// Starts a session child with both output streams read into a fresh session. Fails with
// "could not start the tandor binary" and the system's reason.
Result<EngineChild> spawn_engine_session(process::ChildCommand command);

// `engine_command` plus the watch arguments, started as a session.
Result<EngineChild> start_watch(std::string_view code, std::string_view relay, std::uint32_t cascade);
// `engine_command` plus the host arguments, started as a session.
Result<EngineChild> start_host(const WindowTarget& target, const HostSettings& settings);

// Starts `login` with its output to the null device and its error stream read into the shared
// text. Fails with "could not start `tandor login`" and the system's reason.
Result<LoginChild> start_login_child(process::ChildCommand command, std::string_view relay);

// Whether an ended watch child is started once more: exit code 1 after ICE failed, never
// connected, the stream not ended, the relay not lost, and an error line present.
bool watch_wants_retry(const ChildSessionState& state);

}  // namespace tandor::tray
