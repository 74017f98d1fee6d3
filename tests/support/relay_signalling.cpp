/*
 * Each helper sends one serialized signal over a test WebSocket; host_room then waits for a reply
 * of one type, while join_room takes the first text that comes.
 */
#include "tests/support/relay_signalling.hpp"

namespace tandor::testing {

namespace msg = signal::message;

bool send_signal(WebSocketTestClient& socket, const signal::Signal& message) {
  return socket.send_text(signal::serialize_signal(message));
}

std::string host_room(WebSocketTestClient& host, milliseconds limit) {
  if (!send_signal(host, msg::Host{})) return "";
  auto hosting = next_of<msg::Hosting>(host, limit);
  return hosting ? hosting->code : "";
}

std::optional<signal::Signal> join_room(WebSocketTestClient& viewer, const std::string& code, milliseconds limit) {
  if (!send_signal(viewer, msg::Join{.code = code, .watch_roster = false})) return std::nullopt;
  // A single receive rather than next_of, which would skip a refusal while it waited for another
  // type.
  auto text = viewer.receive(limit);
  if (!text) return std::nullopt;
  auto decoded = signal::deserialize_signal(*text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace tandor::testing
