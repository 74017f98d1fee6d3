#include "relay/src/rooms/peer_handle.hpp"

#include <utility>

namespace tandor::signal::relay {
namespace {

async::TrySend offer(const PeerHandle& peer, std::string message) {
  const std::size_t bytes = message.size();
  return peer.outgoing.send(std::move(message), bytes);
}

}  // namespace

async::MailboxLimits outgoing_limits(std::size_t bytes) {
  return async::MailboxLimits{.items = kOutgoingQueueCapacity, .bytes = bytes};
}

void end_peer(const PeerHandle& peer) {
  if (peer.close_flag) peer.close_flag->send(true);
  (void)peer.events.send(CloseRequested{});
}

bool queue_for_peer(const PeerHandle& peer, std::string message) {
  if (offer(peer, std::move(message)) == async::TrySend::Sent) return true;
  end_peer(peer);
  return false;
}

bool offer_to_host(const PeerHandle& host, std::string message) {
  return offer(host, std::move(message)) == async::TrySend::Sent;
}

bool same_peer(const PeerHandle& a, const PeerHandle& b) { return a.close_flag == b.close_flag; }

}  // namespace tandor::signal::relay
