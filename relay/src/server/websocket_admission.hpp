#pragma once
// Admission to "/ws": the handshake checks, the process-wide limit on open WebSockets, and the
// size limit of a message.

#include <cstddef>
#include <optional>

#include "common/async/semaphore.hpp"
#include "relay/src/rooms/relay_socket.hpp"
#include "relay/src/server/http_response.hpp"

namespace tandor::relay::server {

inline constexpr std::size_t kMaxWebSockets = 512;
inline constexpr std::size_t kMaxMessageBytes = 65'536;

using relay::ConnectionStrand;

// The refusal for a request that is not a valid WebSocket opening, or nothing when it is one.
std::optional<HttpResponse> check_websocket_handshake(const HttpRequest& request);

// One permit of the process-wide limit, or nothing when all are taken. Never waits.
std::optional<async::SemaphorePermit> try_admit_websocket();

}  // namespace tandor::relay::server
