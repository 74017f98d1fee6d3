/*
 * Turns user choices into `login`, `host` and `watch` command lines and starts them as children. A
 * host or watch start takes the shared engine command, appends its arguments and spawns it with
 * both streams piped; login receives its command from the caller and pipes only the error stream.
 * Each pipe moves to its own reader thread, which writes into a state object shared with the
 * returned child. That state is how callers learn what the child reported.
 */
#include "tray/src/supervisor/engine_sessions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/supervisor/session_output.hpp"

namespace tandor::tray {
namespace {

constexpr std::array<QualityPreset, 4> kPresets{{
    {"720p", 1280, 720},
    {"1080p", 1920, 1080},
    {"1440p", 2560, 1440},
    {"2160p", 3840, 2160},
}};

// The nearest integer, halves away from zero, saturated into u32; then at least 2 and even.
std::uint32_t scaled_side(float side, float scale) {
  const float product = side * scale;
  const float rounded = std::round(product);
  std::uint32_t value;
  // Written as a negation so that NaN also ends up as 0.
  if (!(rounded > 0.0f)) {
    value = 0;
  } else if (rounded >= 4294967296.0f) {
    // Converting a float of 2^32 or more to u32 is undefined, so it is saturated first.
    value = std::numeric_limits<std::uint32_t>::max();
  } else {
    value = static_cast<std::uint32_t>(rounded);
  }
  // Clearing the low bit rounds odd values down: 1081 becomes 1080, and 0 or 1 has already been
  // raised to 2.
  if (value < 3) value = 2;
  return value & ~std::uint32_t{1};
}

// The thread holds its own copy of the shared state pointer, so the state lives as long as the
// reader does, even if the child holder goes first. The stop descriptor is fetched here, before
// the thread starts.
template <class Reader, class State>
WorkerThread start_reader(Reader reader, State state, UniqueFd pipe, const ChildReaders& readers) {
  return start_worker_thread(
      [reader, state, pipe = std::make_shared<UniqueFd>(std::move(pipe)), stop = readers.stop_descriptor()] {
        reader(state, std::move(*pipe), stop);
      });
}

}  // namespace

// An index of 7 gives 2160p. The 3 is the last row of `kPresets` and has to change with the table.
const QualityPreset& quality_preset(std::size_t index) { return kPresets[std::min<std::size_t>(index, 3)]; }

// A side below 3, zero and negative included, counts as 2, which keeps the divisions valid. A
// 2560x1600 window at 1080p has ratios 0.75 and 0.675; the smaller wins and gives 1728x1080. The
// 1.0 in the minimum is what prevents scaling up.
ShareScale share_scale(const QualityPreset& preset, std::int32_t window_width, std::int32_t window_height) {
  const float width = static_cast<float>(window_width >= 3 ? window_width : 2);
  const float height = static_cast<float>(window_height >= 3 ? window_height : 2);
  const float scale = std::min({static_cast<float>(preset.width) / width, static_cast<float>(preset.height) / height, 1.0f});
  return {scaled_side(width, scale), scaled_side(height, scale)};
}

std::vector<std::string> login_arguments(std::string_view relay) { return {"login", "--server", std::string(relay)}; }

std::vector<std::string> host_arguments(const WindowTarget& target, const HostSettings& settings) {
  const ShareScale scale = share_scale(quality_preset(settings.quality), target.width, target.height);
  std::vector<std::string> arguments{"host",    "--hwnd",  std::to_string(target.hwnd), "--server",
                                     settings.relay, "--codec", "auto",       "--fps",
                                     std::to_string(settings.fps), "--scale",
                                     fmt::format("{}x{}", scale.width, scale.height)};
  // Identifiers are joined into a single argument, "a,b", not one flag each.
  if (!settings.friend_ids.empty()) {
    arguments.push_back("--visible-to");
    arguments.push_back(fmt::format("{}", fmt::join(settings.friend_ids, ",")));
  }
  return arguments;
}

// The cascade wraps within 0 to 5, so a growing counter may be passed: 7 becomes 1.
std::vector<std::string> watch_arguments(std::string_view code, std::string_view relay, std::uint32_t cascade) {
  return {"watch", "--code", std::string(code), "--server", std::string(relay), "--cascade",
          std::to_string(cascade % 6), "--profile", "friend"};
}

Result<EngineChild> spawn_engine_session(process::ChildCommand command) {
  // Replaces the inherited streams of the template; without pipes there would be nothing for the
  // readers to parse.
  command.output = process::ChildStream::pipe;
  command.error = process::ChildStream::pipe;
  auto started = process::spawn_child(command);
  if (!started) return fail(Error(started.error().message()).context("could not start the tandor binary"));
  EngineChild child{.session = std::make_shared<ChildSession>(), .registered_workers = {}, .process = std::move(*started)};
  ChildReaders& readers = child.registered_workers;
  if (child.process.output) {
    readers.add(start_reader(parse_session_output, child.session, std::move(child.process.output), readers));
  }
  if (child.process.error) {
    readers.add(start_reader(read_child_stderr, child.session, std::move(child.process.error), readers));
  }
  return child;
}

Result<EngineChild> start_watch(std::string_view code, std::string_view relay, std::uint32_t cascade) {
  auto command = engine_command();
  if (!command) return fail(command.error());
  // argv already holds the program path, so the arguments must go after it.
  for (auto& argument : watch_arguments(code, relay, cascade)) command->argv.push_back(std::move(argument));
  return spawn_engine_session(std::move(*command));
}

Result<EngineChild> start_host(const WindowTarget& target, const HostSettings& settings) {
  auto command = engine_command();
  if (!command) return fail(command.error());
  for (auto& argument : host_arguments(target, settings)) command->argv.push_back(std::move(argument));
  return spawn_engine_session(std::move(*command));
}

Result<LoginChild> start_login_child(process::ChildCommand command, std::string_view relay) {
  for (auto& argument : login_arguments(relay)) command.argv.push_back(std::move(argument));
  // Nobody reads login's standard output, and a pipe left unread could fill up and block the
  // child.
  command.output = process::ChildStream::null_device;
  command.error = process::ChildStream::pipe;
  auto started = process::spawn_child(command);
  if (!started) return fail(Error(started.error().message()).context("could not start `tandor login`"));
  LoginChild child{.text = std::make_shared<LoginText>(), .readers = {}, .process = std::move(*started)};
  if (child.process.error) {
    child.readers.add(start_reader(read_login_stderr, child.text, std::move(child.process.error), child.readers));
  }
  return child;
}

// All six conditions must hold: a session that connected once and failed later gives false, even
// with `ice_failed` set.
bool watch_wants_retry(const ChildSessionState& state) {
  return state.exit_code == 1u && state.ice_failed && !state.ice_connected && !state.ended && !state.relay_lost &&
         state.error_line;
}

}  // namespace tandor::tray
