#pragma once
// How any part of the relay reaches one connection: its outgoing queue and its close flag. Copies
// share both, so a room can hold one while the connection keeps its own.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/async/channel.hpp"
#include "common/async/watch.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::signal::relay {

inline constexpr std::size_t kOutgoingQueueCapacity = 64;

// Setting it to true ends the connection. Shared: it closes when the last holder lets go.
using CloseFlag = std::shared_ptr<async::WatchSender<bool>>;
using RosterSlot = std::shared_ptr<async::WatchSender<std::optional<WatchRoster>>>;

struct PeerHandle {
  async::BoundedSender<std::string> outgoing{};
  CloseFlag close_flag{};
};

// Never waits. A full or closed queue ends that peer: a slow client must not hold the relay up.
bool queue_for_peer(const PeerHandle& peer, std::string message);

// Never waits, and never ends the host: no viewer may end a host by filling its queue.
bool offer_to_host(const PeerHandle& host, std::string message);

}  // namespace tandor::signal::relay
