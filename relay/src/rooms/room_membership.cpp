/*
 * Changes the room table for one connection and queues the messages that follow from each change.
 * The sections work on the rooms through the guard they are given, record usage and offer messages
 * without waiting. A successful `join_section` leaves a Membership in the connection's state, and
 * `leave_room` later reads one to choose between giving up a seat and closing the room. A closed
 * room is moved out of the table, so its viewers can be told from that copy after the lock is
 * released.
 */
#include "relay/src/rooms/room_membership.hpp"

#include <utility>

#include "common/output.hpp"
#include "relay/src/profile/display_name.hpp"
#include "relay/src/roster/fan_out.hpp"

namespace tandor::relay {
namespace {

namespace msg = signal::message;

std::string encode(msg::Signal signal) { return signal::serialize_signal(signal); }

void record(const std::shared_ptr<usage::Meter>& meter, const usage::UsageEvent& event) {
  if (meter) usage::record_usage_event(*meter, event);
}

// The status tells only whether the Error message could be queued, so a refused join counts as a
// success here and the connection can go on.
Status refuse_join(const PeerState& state, std::string why) {
  return queue_own(state, encode(msg::Error{.message = std::move(why)}));
}

// Without `watch_roster` the entry stays empty, and `fan_out_roster` then sends this viewer
// nothing. A watcher without an identity gets an entry with no display name: it receives rosters,
// but others see it without a profile.
Viewer new_viewer(const PeerState& state, bool watch_roster) {
  Viewer viewer;
  if (state.identity) viewer.account_id = state.identity->id;
  if (watch_roster) {
    RosterEntry entry;
    if (state.identity) {
      entry.display_name = sanitize_display_name(state.identity->name);
      if (state.avatars) {
        if (auto url = state.avatars->check_url(state.identity->id, state.identity->avatar_url)) {
          entry.avatar_url = std::string(url->text());
        }
      }
    }
    entry.roster_slot = state.roster_slot;
    viewer.roster_entry = std::move(entry);
  }
  // `fan_out_roster` lists viewers by this time, so it also fixes the viewer's place in the
  // others' rosters.
  viewer.joined_at = state.clock->monotonic_now();
  viewer.handle = state.self;
  return viewer;
}

msg::ViewerJoined viewer_joined(const PeerState& state, const std::string& peer_id) {
  msg::ViewerJoined joined{.peer = peer_id};
  if (state.identity) {
    joined.name = state.identity->name;
    joined.id = state.identity->id;
    joined.avatar_url = state.identity->avatar_url;
  }
  return joined;
}

msg::StreamInfo stream_info(const Room& room) {
  return msg::StreamInfo{.host_name = room.host_name,
                         .host_id = room.host_id,
                         .host_avatar = room.host_avatar,
                         .diagnostic_session = room.diagnostic_session};
}

}  // namespace

OpenedRoom open_section(const PeerState& state, const RoomGuard& guard, std::vector<std::string> visible_to,
                        std::string diagnostic_session) {
  guard.bump_version();
  OpenedRoom opened =
      open_room(guard.rooms(), state.self, state.identity, std::move(visible_to), std::move(diagnostic_session));
  record(state.meter, usage::StreamStarted{});
  return opened;
}

Result<JoinOutcome> join_section(PeerState& state, const RoomGuard& guard, const std::string& code, bool watch_roster) {
  Room* room = find_room(guard.rooms(), code);
  if (!room) {
    if (auto queued = refuse_join(state, "no stream with code " + code); !queued) return fail(queued.error());
    return JoinOutcome::UnknownCode;
  }
  if (room_is_full(*room)) {
    if (auto queued = refuse_join(state, "stream is full"); !queued) return fail(queued.error());
    return JoinOutcome::Full;
  }
  guard.bump_version();

  std::string peer_id = draw_free_peer_id(*room, auth::random_word);
  // The host is told before the seat is taken. If its queue refuses, the join fails with no viewer
  // to remove again.
  if (!offer_to_host(room->host, encode(viewer_joined(state, peer_id)))) {
    return fail("host outgoing queue is full or closed");
  }
  // Read before the insertion, which would make it false for everyone: the first viewer finds 0
  // seats taken and gets true, the second finds 1 and gets false.
  const bool first_in_room = room->viewers.empty();
  room->viewers.emplace(peer_id, new_viewer(state, watch_roster));
  record(state.meter, usage::ViewerJoined{.first_in_room = first_in_room});
  // Set as soon as the seat exists and before anything else can fail, so that cleanup after a
  // failed queue below still knows which seat to give up.
  state.membership = Membership{.code = code, .peer_id = peer_id};

  // Queued before the roster is published. The writer sends the roster slot after what is already
  // queued, so the client learns about the stream first.
  if (auto queued = queue_own(state, encode(stream_info(*room))); !queued) return fail(queued.error());
  fan_out_roster(room->viewers);
  return JoinOutcome::Admitted;
}

void leave_section(const RoomGuard& guard, const Membership& membership, const std::shared_ptr<usage::Meter>& meter) {
  guard.bump_version();
  // The host may have closed the room already. Then the seat went with it, and there is nothing to
  // record and no one to tell.
  Room* room = find_room(guard.rooms(), membership.code);
  if (!room) return;
  // Dereferenced unchecked, so the membership must be a viewer's; `leave_room` comes here only
  // when the peer id is set. The reference points into the membership, not the map, and so
  // outlives the erase below.
  const std::string& peer_id = *membership.peer_id;
  auto viewer = room->viewers.find(peer_id);
  if (viewer == room->viewers.end()) return;
  room->viewers.erase(viewer);
  // Measured after the erase, so it is true when the departing viewer was the only one.
  record(meter, usage::ViewerLeft{.last_in_room = room->viewers.empty()});
  (void)offer_to_host(room->host, encode(msg::ViewerLeft{.peer = peer_id}));
  fan_out_roster(room->viewers);
}

std::optional<Room> close_section(const RoomGuard& guard, const Membership& membership,
                                  const std::shared_ptr<usage::Meter>& meter) {
  // A remembered HostRoute holds a bare pointer that is good for one version only, so the version
  // must change in the same section that removes the room.
  guard.bump_version();
  auto found = guard.rooms().find(membership.code);
  if (found == guard.rooms().end()) return std::nullopt;
  std::optional<Room> closed = std::move(found->second);
  guard.rooms().erase(found);
  // Counts the viewers still seated. When they leave later they find no room and record no
  // ViewerLeft, so this event accounts for them.
  record(meter, usage::RoomClosed{.viewers = closed->viewers.size()});
  return closed;
}

void tell_stream_ended(const Room& closed) {
  // One frame for all of them.
  const auto ended = OutgoingFrame::text(encode(msg::Error{.message = "The stream ended"}));
  // Results are dropped so that one viewer with a full or closed queue does not keep the rest from
  // being told.
  for (const auto& [peer_id, viewer] : closed.viewers) (void)queue_for_peer(viewer.handle, ended);
}

boost::asio::awaitable<void> leave_room(RoomTable& table, const Membership& membership,
                                        const std::shared_ptr<usage::Meter>& meter) {
  if (membership.peer_id) {
    // Both sections capture by reference and run across an await, so the caller must keep
    // `membership` and `meter` alive until this coroutine finishes.
    auto section = [&](const RoomGuard& guard) { leave_section(guard, membership, meter); };
    co_await table.with_lock(std::move(section));
    co_return;
  }
  auto section = [&](const RoomGuard& guard) { return close_section(guard, membership, meter); };
  std::optional<Room> closed = co_await table.with_lock(std::move(section));
  if (closed) {
    tell_stream_ended(*closed);
    closed.reset();
  }
  output::out_line("[signal] room closed");
}

}  // namespace tandor::relay
