/*
 * Walks the preview window through the joining stages by feeding events to the viewer's connection
 * tracker, pausing after each, and formats the pause's length for the console. The walk sleeps on
 * the calling thread and polls the window's open flag, so closing the window ends it early.
 */
#include "engine/src/preview/joining_demo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/output.hpp"

namespace tandor::engine::preview {
namespace {

using namespace std::chrono_literals;

bool window_open(const viewer::PlaybackWindowHandles& window) { return window.window_record->open.load(); }

// Sleeps in 20 ms steps until the deadline; false when the window closed first.
bool hold_stage(const viewer::PlaybackWindowHandles& window, std::chrono::nanoseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + interval;
  while (window_open(window) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // Read again after the deadline, so a window closed during the last sleep still counts as
  // closed.
  return window_open(window);
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
  struct Unit {
    std::int64_t nanos;
    std::string_view name;
    int digits;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "\xC2\xB5s", 3}, {1, "ns", 0}};
  const std::int64_t ns = duration.count();
  for (const Unit& unit : kUnits) {
    // The 1 ns unit is accepted whatever the value, so zero prints as "0ns".
    if (ns < unit.nanos && unit.nanos != 1) continue;
    const std::int64_t whole = ns / unit.nanos;
    const std::int64_t rest = ns % unit.nanos;
    std::string text = fmt::format("{}", whole);
    if (rest != 0) {
      // Padding keeps the leading zeros: 1'050'000'000 ns leaves 50'000'000, written "050000000"
      // and trimmed to "05", giving "1.05s" and not "1.5s".
      std::string digits = fmt::format("{:0{}}", rest, unit.digits);
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      text += "." + digits;
    }
    return text + std::string(unit.name);
  }
  return "0ns";
}

std::chrono::nanoseconds stage_interval(float seconds) {
  // The float's own error shows at this precision: 1.2f widens to about 1.2000000477, which
  // becomes 1'200'000'048 ns.
  const double nanos = std::nearbyint(static_cast<double>(seconds) * 1e9);
  // Far beyond any walk a person watches; the cast would overflow past it.
  constexpr double kLongest = 9.2e18;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::clamp(nanos, 0.0, kLongest)));
}

bool run_joining_demo(const viewer::PlaybackWindowHandles& window, std::chrono::nanoseconds interval,
                      std::optional<FailAt> fail_at) {
  const viewer::ConnectionStageTracker tracker = window.tracker();
  viewer::start_connection_tracker(tracker);
  viewer::request_window_reveal(tracker);
  output::out_line(fmt::format("Joining: walking the connection stages every {}.", duration_text(interval)));
  for (const WalkEntry& entry : kPreviewWalk) {
    if (entry.on_entry) {
      // The host name appears only at this stage, which is why apply_preview_options leaves it
      // unset when connecting. The lock is released before the tracker advances.
      if (*entry.on_entry == webrtc::StageEvent::StreamInfo) {
        std::lock_guard lock(window.overlay_state->mutex);
        window.overlay_state->host_name = std::string(kPreviewHostName);
        window.overlay_state->composition_stale = true;
      }
      viewer::advance_connection_stage(tracker, *entry.on_entry);
    }
    if (!hold_stage(window, interval)) return false;
    // An empty fail_at equals no stage, so the walk then runs to its end. A chosen stage is shown
    // for its full interval before it fails.
    if (fail_at == entry.fail_at) {
      viewer::advance_connection_stage(tracker, entry.on_failure);
      output::out_line(fmt::format("Joining: failed at {}. Close the window to exit.", display_name(entry.fail_at)));
      return false;
    }
  }
  return true;
}

}  // namespace tandor::engine::preview
