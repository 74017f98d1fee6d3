/*
 * Passes frames, nudges and the request to end to one connection through its handle. The queueing
 * calls differ in what a refused frame means: a peer is ended, while a host keeps running and the
 * caller gets false.
 */
#include "relay/src/rooms/peer_handle.hpp"

#include <utility>

namespace tandor::relay {
namespace {

async::TrySend offer(const PeerHandle& peer, OutgoingFrame frame) {
  if (!peer.outgoing) return async::TrySend::Closed;
  return peer.outgoing->offer(std::move(frame));
}

}  // namespace

OutboxLimits outgoing_limits(std::size_t bytes) {
  return OutboxLimits{.frames = kOutgoingQueueCapacity, .bytes = bytes};
}

void end_peer(const PeerHandle& peer) {
  // The flag goes first: the loop checks it before handling a read, so messages already in the
  // mailbox are not handled.
  if (peer.close_flag) peer.close_flag->send(true);
  (void)peer.events.send(CloseRequested{});
}

bool queue_for_peer(const PeerHandle& peer, OutgoingFrame frame) {
  if (offer(peer, std::move(frame)) == async::TrySend::Sent) return true;
  end_peer(peer);
  return false;
}

bool queue_for_peer(const PeerHandle& peer, std::string_view message) {
  return queue_for_peer(peer, OutgoingFrame::text(message));
}

bool offer_to_host(const PeerHandle& host, OutgoingFrame frame) {
  return offer(host, std::move(frame)) == async::TrySend::Sent;
}

bool offer_to_host(const PeerHandle& host, std::string_view message) {
  return offer_to_host(host, OutgoingFrame::text(message));
}

void nudge_writer(const PeerHandle& peer) {
  if (peer.outgoing) (void)peer.outgoing->nudge();
}

// Compares the shared flag's address, so two handles without a flag also count as equal.
bool same_peer(const PeerHandle& a, const PeerHandle& b) { return a.close_flag == b.close_flag; }

}  // namespace tandor::relay
