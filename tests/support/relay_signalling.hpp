#pragma once
// Test support: the few signalling steps the fault tests and the soak take over a hand-spoken
// WebSocket: open a room, join one, and read the next message of one type.

#include <chrono>
#include <optional>
#include <string>

#include "signal/src/message/signal.hpp"
#include "tests/support/websocket_test_client.hpp"

namespace tandor::testing {

using std::chrono::milliseconds;

// The next message that decodes to `T`, skipping others; nothing when none came within `limit`.
template <class T>
std::optional<T> next_of(WebSocketTestClient& socket, milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    auto text = socket.receive(left);
    if (!text) return std::nullopt;
    auto decoded = signal::deserialize_signal(*text);
    if (decoded && std::holds_alternative<T>(*decoded)) return std::get<T>(std::move(*decoded));
  }
  return std::nullopt;
}

bool send_signal(WebSocketTestClient& socket, const signal::Signal& message);

// Sends `host`: the share code of the new room, or "" when none came within `limit`.
std::string host_room(WebSocketTestClient& host, milliseconds limit = std::chrono::seconds(5));

// Sends `join`: the relay's first answer, a `streaminfo` or an `error`; nothing when it sent none.
std::optional<signal::Signal> join_room(WebSocketTestClient& viewer, const std::string& code,
                                        milliseconds limit = std::chrono::seconds(5));

}  // namespace tandor::testing
