#pragma once
// How any part of the relay reaches one connection: its outgoing queue, its close flag and the
// mailbox of its signalling loop. Copies share all three, so a room can hold one while the
// connection keeps its own.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "common/async/watch.hpp"
#include "relay/src/rooms/connection_events.hpp"
#include "relay/src/rooms/outbox.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::relay {

// Setting it to true ends the connection. Shared: it closes when the last holder lets go.
using CloseFlag = std::shared_ptr<async::WatchSender<bool>>;
using RosterSlot = std::shared_ptr<async::WatchSender<std::optional<signal::WatchRoster>>>;

struct PeerHandle {
  std::shared_ptr<Outbox> outgoing{};  // none: every offer fails as closed
  CloseFlag close_flag{};
  EventSender events{};
};

// The bounds of one connection's outgoing queue.
OutboxLimits outgoing_limits(std::size_t bytes);

// Sets the close flag and tells the connection's loop, which then ends.
void end_peer(const PeerHandle& peer);

// Never waits. A full or closed queue ends that peer: a slow client must not hold the relay up.
bool queue_for_peer(const PeerHandle& peer, OutgoingFrame frame);
bool queue_for_peer(const PeerHandle& peer, std::string_view message);

// Never waits, and never ends the host: no viewer may end a host by filling its queue.
bool offer_to_host(const PeerHandle& host, OutgoingFrame frame);
bool offer_to_host(const PeerHandle& host, std::string_view message);

// Tells the peer's writer that its roster slot changed.
void nudge_writer(const PeerHandle& peer);

// The same connection.
bool same_peer(const PeerHandle& a, const PeerHandle& b);

}  // namespace tandor::relay
