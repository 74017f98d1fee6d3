/*
 * Turns an operation record into JSON and sends it to the diagnostics writer as an event line.
 * Optional members that are unset are omitted, not written as null, so a start record carries no
 * duration or result.
 */
#include "engine/src/media_diagnostics/operation_events.hpp"

#include "common/json/writer.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"

namespace tandor::engine {

std::string operation_payload_json(const OperationPayload& payload) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("operation").string(payload.operation);
  if (payload.element) out.key("element").string(*payload.element);
  if (payload.factory) out.key("factory").string(*payload.factory);
  if (payload.duration_ms) out.key("duration_ms").unsigned_integer(*payload.duration_ms);
  if (payload.success) out.key("success").boolean(*payload.success);
  out.end_object();
  return text;
}

void emit_operation_event(const MediaDiagnosticsWriter& writer, std::string_view event, std::string_view role,
                          const OperationPayload& payload) {
  auto sender = writer.sender();
  // Without a sender the event is dropped before the payload is built.
  if (!sender) return;
  // The result of the send is not passed on, so callers cannot tell whether the record was
  // written.
  sender->try_send(media_event_line(writer, event_times_now(writer), event, role, operation_payload_json(payload)));
}

}  // namespace tandor::engine
