#pragma once
// MediaDiagnosticsEvent: one compact JSON line per event, members in a fixed order, read back
// line by line by the desktop client. Emitting never blocks and never fails the caller.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "engine/src/media_diagnostics/writer/writer.hpp"

namespace tandor::engine {

struct EventTimes {
  std::uint64_t at_unix_ms;
  std::uint64_t elapsed_ms;
};

// The times of an event emitted now, "elapsed_ms" counted from the writer's start.
EventTimes event_times_now(const MediaDiagnosticsWriter& writer);

// The line: "at_unix_ms", "elapsed_ms", "event", "role", then "build", "run", "device" and
// "profile" where the writer has them, then `payload_json` (already serialised) as "payload".
std::string media_event_line(const MediaDiagnosticsWriter& writer, EventTimes times, std::string_view event,
                             std::string_view role, std::string_view payload_json);

// Sends one already-built payload; dropped quietly without a writer, after close, or when the
// channel is full.
void emit_serialized_event(std::string_view event, std::string_view role, std::string_view payload_json);

void emit_media_event(std::string_view event, std::string_view role, json::Value payload);
void emit_state_event(std::string_view event, std::string_view role, std::string_view state);

}  // namespace tandor::engine
