#include "relay/src/rooms/peer_handle.hpp"

#include <utility>

namespace tandor::signal::relay {

bool queue_for_peer(const PeerHandle& peer, std::string message) {
  if (peer.outgoing.try_send(std::move(message)) == async::TrySend::Sent) return true;
  if (peer.close_flag) peer.close_flag->send(true);
  return false;
}

bool offer_to_host(const PeerHandle& host, std::string message) {
  return host.outgoing.try_send(std::move(message)) == async::TrySend::Sent;
}

}  // namespace tandor::signal::relay
