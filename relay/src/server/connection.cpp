#include "relay/src/server/connection.hpp"

#include <utility>
#include <vector>

#include "common/async/spawn_on_strand.hpp"
#include "common/output.hpp"
#include "relay/src/rooms/peer_loop.hpp"
#include "relay/src/roster/fan_out.hpp"
#include "relay/src/server/socket_writer.hpp"

namespace tandor::signal::server {
namespace {

using relay::PeerState;
using relay::RoomGuard;

void record(const std::shared_ptr<usage::Meter>& meter, const usage::UsageEvent& event) {
  if (meter) usage::record_usage_event(*meter, event);
}

void remove_viewer(const RoomGuard& guard, const relay::Membership& membership, const std::shared_ptr<usage::Meter>& meter) {
  guard.bump_version();
  relay::Room* room = relay::find_room(guard.rooms(), membership.code);
  if (!room) return;
  const std::string& peer_id = *membership.peer_id;
  auto viewer = room->viewers.find(peer_id);
  if (viewer == room->viewers.end()) return;
  room->viewers.erase(viewer);
  record(meter, usage::ViewerLeft{.last_in_room = room->viewers.empty()});
  (void)relay::offer_to_host(room->host, serialize_signal(Signal(message::ViewerLeft{.peer = peer_id})));
  relay::fan_out_roster(room->viewers);
}

boost::asio::awaitable<void> leave_as_viewer(relay::RoomTable& table, const relay::Membership& membership,
                                             const std::shared_ptr<usage::Meter>& meter) {
  auto section = [&](const RoomGuard& guard) { remove_viewer(guard, membership, meter); };
  co_await table.with_lock(std::move(section));
}

std::optional<relay::Room> remove_room(const RoomGuard& guard, const relay::Membership& membership,
                                       const std::shared_ptr<usage::Meter>& meter) {
  guard.bump_version();
  auto found = guard.rooms().find(membership.code);
  if (found == guard.rooms().end()) return std::nullopt;
  std::optional<relay::Room> closed = std::move(found->second);
  guard.rooms().erase(found);
  record(meter, usage::RoomClosed{.viewers = closed->viewers.size()});
  return closed;
}

boost::asio::awaitable<void> leave_as_host(relay::RoomTable& table, const relay::Membership& membership,
                                           const std::shared_ptr<usage::Meter>& meter) {
  auto section = [&](const RoomGuard& guard) { return remove_room(guard, membership, meter); };
  std::optional<relay::Room> closed = co_await table.with_lock(std::move(section));
  if (closed) {
    const std::string ended = serialize_signal(Signal(message::Error{.message = "The stream ended"}));
    for (const auto& [peer_id, viewer] : closed->viewers) (void)relay::queue_for_peer(viewer.handle, ended);
    closed.reset();
  }
  output::out_line("[signal] room closed");
}

}  // namespace

boost::asio::awaitable<void> run_relay_connection(relay::WsStream& socket, relay::ConnectionStrand strand,
                                                  AppState state, std::shared_ptr<usage::Meter> meter,
                                                  std::shared_ptr<relay::AvatarDownloads> avatars,
                                                  boost::asio::ip::address remote) {
  auto queue = async::make_bounded<std::string>(relay::kOutgoingQueueCapacity);
  auto close = async::make_watch(false);
  auto roster = async::make_watch(std::optional<WatchRoster>());
  auto close_flag = std::make_shared<async::WatchSender<bool>>(std::move(close.sender));
  auto roster_slot = std::make_shared<async::WatchSender<std::optional<WatchRoster>>>(std::move(roster.sender));

  auto writer_body = forward_to_socket(socket, std::move(queue.receiver), std::move(roster.receiver), close_flag);
  auto writer = async::spawn_on_strand(strand, std::move(writer_body));

  PeerState peer;
  peer.room_table = state.room_table;
  peer.sessions = state.auth_store;
  peer.meter = meter;
  peer.avatars = std::move(avatars);
  peer.remote = remote;
  peer.self = relay::PeerHandle{.outgoing = std::move(queue.sender), .close_flag = std::move(close_flag)};
  peer.roster_slot = std::move(roster_slot);
  peer.close_flag = std::move(close.receiver);

  Status ended = co_await relay::run_relay_peer(socket, strand, peer);
  relay::abandon_avatar_fetch(peer);

  if (peer.membership && peer.membership->peer_id) {
    co_await leave_as_viewer(*state.room_table, *peer.membership, meter);
  } else if (peer.membership) {
    co_await leave_as_host(*state.room_table, *peer.membership, meter);
  }

  writer.abort();
  (void)co_await writer.join();
  peer = PeerState{};
  if (!ended) output::err_line("[signal] peer disconnected: " + ended.error().message());
}

}  // namespace tandor::signal::server
