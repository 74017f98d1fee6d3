/*
 * Formats events as JSON lines and offers them to the writer's channel. The emit functions differ
 * in how the payload becomes JSON: passed through, serialised from a value, or quoted as a string.
 * They meet in send_event, which takes the times, builds the line and tries to send it. With no
 * current writer they return before doing any of this.
 */
#include "engine/src/media_diagnostics/writer/events.hpp"

#include "common/clock.hpp"
#include "common/json/writer.hpp"

namespace tandor::engine {

// The steady clock measures elapsed time, so a change of the system clock shifts only the Unix
// time.
EventTimes event_times_now(const MediaDiagnosticsWriter& writer) {
  return {unix_millis(std::chrono::system_clock::now()),
          elapsed_millis(writer.start(), std::chrono::steady_clock::now())};
}

std::string media_event_line(const MediaDiagnosticsWriter& writer, EventTimes times, std::string_view event,
                             std::string_view role, std::string_view payload_json) {
  std::string line;
  line.reserve(128);
  json::Writer out(line);
  out.begin_object();
  out.key("at_unix_ms").unsigned_integer(times.at_unix_ms);
  out.key("elapsed_ms").unsigned_integer(times.elapsed_ms);
  out.key("event").string(event);
  out.key("role").string(role);
  if (writer.build()) out.key("build").string(*writer.build());
  if (writer.run()) out.key("run").string(*writer.run());
  if (writer.device()) out.key("device").string(*writer.device());
  if (writer.profile()) out.key("profile").string(*writer.profile());
  // Inserted unchecked: anything but one complete JSON value would break the whole line.
  out.key("payload").raw(payload_json);
  out.end_object();
  return line;
}

namespace {

void send_event(const MediaDiagnosticsWriter& writer, std::string_view event, std::string_view role,
                std::string_view payload_json) {
  auto sender = writer.sender();
  if (!sender) return;
  // The result is ignored, so a full or closed channel costs this line and nothing else.
  sender->try_send(media_event_line(writer, event_times_now(writer), event, role, payload_json));
}

}  // namespace

void emit_serialized_event(std::string_view event, std::string_view role, std::string_view payload_json) {
  if (auto writer = get_media_diagnostics_writer()) send_event(*writer, event, role, payload_json);
}

void emit_media_event(std::string_view event, std::string_view role, json::Value payload) {
  if (auto writer = get_media_diagnostics_writer()) send_event(*writer, event, role, json::to_json(payload));
}

void emit_state_event(std::string_view event, std::string_view role, std::string_view state) {
  auto writer = get_media_diagnostics_writer();
  if (!writer) return;
  std::string payload;
  // The payload is a bare JSON string, quoted and escaped, not an object.
  json::write_json_string(payload, state);
  send_event(*writer, event, role, payload);
}

}  // namespace tandor::engine
