#include "relay/src/rooms/peer_loop.hpp"

#include <boost/asio/steady_timer.hpp>
#include <utility>
#include <variant>

#include "common/async/spawn_on_strand.hpp"
#include "common/output.hpp"
#include "relay/src/profile/profile_sharing.hpp"
#include "relay/src/rooms/room_membership.hpp"
#include "signal/src/message/relayed_view.hpp"

namespace tandor::relay {
namespace {

namespace msg = signal::message;

std::string encode(msg::Signal signal) { return signal::serialize_signal(signal); }

std::string error_message(std::string text) { return encode(msg::Error{.message = std::move(text)}); }

boost::asio::awaitable<Status> authenticate(PeerState& state, std::string token) {
  auto found = co_await auth::lookup_session(state.sessions, std::move(token));
  if (!found) {
    output::err_line("[auth] session lookup failed: " + found.error().full());
    co_return Status{};
  }
  if (!*found) co_return Status{};
  (void)queue_for_peer(state.self, encode(msg::Authenticated{.name = (*found)->name}));
  state.identity = std::move(**found);
  co_return Status{};
}

boost::asio::awaitable<Status> host(PeerState& state, std::vector<std::string> visible_to) {
  std::string session = draw_diagnostic_session(auth::random_word);
  auto open = [&](const RoomGuard& guard) { return open_section(state, guard, std::move(visible_to), std::move(session)); };
  OpenedRoom opened = co_await state.room_table->with_lock(std::move(open));
  state.membership = Membership{.code = opened.code, .peer_id = std::nullopt};
  co_return queue_own(state, encode(msg::Hosting{.code = opened.code, .diagnostic_session = opened.diagnostic_session}));
}

Status count_failed_join(PeerState& state) {
  if (++state.failed_joins >= state.join_guard.failures_per_connection) return fail("too many failed joins");
  return Status{};
}

boost::asio::awaitable<Status> join(PeerState& state, const std::string& typed, bool watch_roster) {
  const std::string code = normalize_share_code(typed);
  auto& budget = state.join_guard.per_address;
  if (budget && budget->exhausted(state.remote)) {
    // Refused without looking the code up, so a guesser learns nothing while over its budget.
    if (auto queued = queue_own(state, error_message("too many failed joins, try again later")); !queued) {
      co_return queued;
    }
    co_return count_failed_join(state);
  }
  auto section = [&](const RoomGuard& guard) { return join_section(state, guard, code, watch_roster); };
  Result<JoinOutcome> outcome = co_await state.room_table->with_lock(std::move(section));
  if (!outcome) co_return fail(outcome.error());
  if (*outcome != JoinOutcome::UnknownCode) co_return Status{};
  if (budget) budget->spend(state.remote);
  co_return count_failed_join(state);
}

// The host of the room a viewer sits in; nothing when the viewer no longer sits there. Looked up
// again only when the table changed since the viewer's last message.
const PeerHandle* seated_host(const PeerState& state, const RoomGuard& guard) {
  const std::uint64_t version = guard.version();
  if (state.host_route.host && state.host_route.version == version) return state.host_route.host;
  Room* room = find_room(guard.rooms(), state.membership->code);
  if (!room) return nullptr;
  auto seat = room->viewers.find(*state.membership->peer_id);
  if (seat == room->viewers.end() || !same_peer(seat->second.handle, state.self)) return nullptr;
  state.host_route = HostRoute{.version = version, .host = &room->host};
  return &room->host;
}

// From the host: to the viewer `peer` names. From a viewer: to the host, as `frame` already says
// (stamped with the sender's id). Only between members still in the room: a departed viewer's late
// message, or one for a room that has gone and whose code a new room drew again, is dropped.
Status forward(const PeerState& state, const RoomGuard& guard, std::string_view peer, OutgoingFrame frame) {
  if (state.membership->peer_id) {
    const PeerHandle* host = seated_host(state, guard);
    if (host && !offer_to_host(*host, std::move(frame))) return fail("host outgoing queue is full or closed");
    return Status{};
  }
  Room* room = find_room(guard.rooms(), state.membership->code);
  if (!room || !same_peer(room->host, state.self)) return Status{};
  auto viewer = room->viewers.find(std::string(peer));
  if (viewer != room->viewers.end()) (void)queue_for_peer(viewer->second.handle, std::move(frame));
  return Status{};
}

template <class Relayed>
Status deliver(const PeerState& state, const RoomGuard& guard, Relayed relayed) {
  if (state.membership->peer_id) relayed.peer = *state.membership->peer_id;
  const std::string peer = relayed.peer;
  return forward(state, guard, peer, OutgoingFrame::text(encode(std::move(relayed))));
}

// The frame a relayed text goes on as: the text itself from the host, a viewer's with its own id.
OutgoingFrame relayed_frame(const PeerState& state, std::string_view text, const msg::RelayedView& view) {
  if (!state.membership->peer_id) return OutgoingFrame::text(text);
  const std::string& peer = *state.membership->peer_id;
  OutgoingFrame frame(msg::with_peer_size(text, view, peer));
  msg::write_with_peer(text, view, peer, frame.payload().data());
  return frame;
}

template <class Relayed>
boost::asio::awaitable<Status> relay_to_peer(PeerState& state, const Relayed& incoming) {
  auto section = [&](const RoomGuard& guard) { return relay_section(state, guard, incoming); };
  co_return co_await state.room_table->with_lock(std::move(section));
}

boost::asio::awaitable<void> report_avatar(boost::asio::awaitable<std::optional<std::string>> fetch, EventSender events,
                                          std::uint64_t number) {
  std::optional<std::string> avatar = co_await std::move(fetch);
  (void)events.send(AvatarDone{.fetch = number, .avatar = std::move(avatar)});
}

void start_avatar_fetch(PeerState& state, const ConnectionStrand& strand, const std::string& url) {
  auto checked = state.avatars ? state.avatars->check_url(state.identity ? state.identity->id : std::string(), url)
                               : std::nullopt;
  if (!checked) return;
  const std::uint64_t number = ++state.avatar_fetches;
  auto fetch = fetch_viewer_avatar(*state.avatars, std::move(*checked));
  state.avatar_fetch = async::spawn_on_strand(strand, report_avatar(std::move(fetch), state.self.events, number));
}

boost::asio::awaitable<void> share_profile(PeerState& state, bool enabled) {
  const Clock::MonotonicTime now = state.clock->monotonic_now();
  auto section = [&](const RoomGuard& guard) { return share_viewer_profile(guard, *state.membership, enabled, now); };
  std::optional<std::string> download = co_await state.room_table->with_lock(std::move(section));
  if (!enabled || download) abandon_avatar_fetch(state);
  if (download) start_avatar_fetch(state, *state.strand, *download);
}

// The finished download's avatar, if any, goes into the roster entry it was made for.
boost::asio::awaitable<void> complete_avatar(PeerState& state, std::optional<std::string> avatar) {
  state.avatar_fetch.reset();
  if (!avatar || !state.membership || !state.membership->peer_id) co_return;
  auto section = [&](const RoomGuard& guard) {
    store_viewer_avatar(guard, *state.membership, state.roster_slot, std::move(*avatar));
  };
  co_await state.room_table->with_lock(std::move(section));
}

boost::asio::awaitable<Status> dispatch(PeerState& state, msg::Signal signal) {
  const bool member = state.membership.has_value();
  if (auto* authenticate_message = std::get_if<msg::Authenticate>(&signal)) {
    co_return co_await authenticate(state, std::move(authenticate_message->session));
  }
  if (std::holds_alternative<msg::Host>(signal) || std::holds_alternative<msg::Join>(signal)) {
    if (member) co_return fail("peer attempted to change signalling role");
    if (auto* host_message = std::get_if<msg::Host>(&signal)) {
      co_return co_await host(state, std::move(host_message->visible_to));
    }
    const auto& join_message = std::get<msg::Join>(signal);
    co_return co_await join(state, join_message.code, join_message.watch_roster);
  }
  if (auto* share = std::get_if<msg::ShareViewerProfile>(&signal)) {
    if (member && state.membership->peer_id) co_await share_profile(state, share->enabled);
    co_return Status{};
  }
  if (std::holds_alternative<msg::WatchRosterMessage>(signal)) co_return Status{};
  if (!member) co_return fail("message before joining a room");
  if (auto* sdp = std::get_if<msg::Sdp>(&signal)) co_return co_await relay_to_peer(state, *sdp);
  if (auto* ice = std::get_if<msg::Ice>(&signal)) co_return co_await relay_to_peer(state, *ice);
  co_return Status{};
}

// A relayed `sdp` or `ice` from a member, handled in the read itself while the room table is free:
// read only as far as routing needs, and forwarded as the text it came as. Nothing when the loop
// must handle the message, in its turn; otherwise how relaying it went.
std::optional<Status> relay_at_once(PeerState& state, std::string_view text, Clock::MonotonicTime now) {
  if (!state.membership || state.close_flag.get()) return std::nullopt;
  if (!rate_window_admits(state.rate, now)) return std::nullopt;
  const std::optional<msg::RelayedView> view = msg::view_relayed(text);
  if (!view) return std::nullopt;
  OutgoingFrame frame = relayed_frame(state, text, *view);
  const std::string peer = view->peer.value_or(std::string());
  auto section = [&](const RoomGuard& guard) { return forward(state, guard, peer, std::move(frame)); };
  std::optional<Status> relayed = state.room_table->try_with_lock(section, *state.strand);
  if (relayed) (void)admit_to_rate_window(state.rate, now);
  return relayed;
}

// What the socket's reader hands the loop. A message that can be relayed at once is; any other is
// held by the reader, which reads nothing more until the loop has handled it.
class LoopReader final : public server::MessageSink {
 public:
  LoopReader(PeerState& state, server::SocketReader& reader) : state_(state), reader_(reader) {}

  void heard() override { state_.activity.last_heard = state_.clock->monotonic_now(); }

  bool message(bool text, std::string_view payload) override {
    if (!text) return true;  // binary messages are not signalling and not counted
    // Heard just now: the message's last frame came in this read.
    if (auto relayed = relay_at_once(state_, payload, state_.activity.last_heard)) {
      if (*relayed) return true;
      (void)state_.self.events.send(SocketRead{.end = std::move(*relayed)});
      return false;
    }
    held_ = payload;
    (void)state_.self.events.send(SocketRead{});
    return false;
  }

  void ended(Status how) override { (void)state_.self.events.send(SocketRead{.end = std::move(how)}); }

  std::string_view held() const { return held_; }
  void resume() { reader_.resume_reading(); }

 private:
  PeerState& state_;
  server::SocketReader& reader_;
  std::string_view held_{};
};

// Sends DeadlineDue when the next socket deadline may have passed; the loop then checks it.
class DeadlineTimer {
 public:
  DeadlineTimer(const ConnectionStrand& strand, EventSender events) : timer_(strand), events_(std::move(events)) {}

  void arm(const PeerState& state) {
    timer_.expires_after(next_deadline(state.activity, state.deadlines) - state.clock->monotonic_now());
    auto due = [events = events_](boost::system::error_code error) {
      if (!error) (void)events.send(DeadlineDue{});
    };
    timer_.async_wait(std::move(due));
  }

 private:
  boost::asio::steady_timer timer_;
  EventSender events_;
};

// One text message; an error ends the connection.
boost::asio::awaitable<Status> handle_text_message(PeerState& state, std::string_view text) {
  if (!admit_to_rate_window(state.rate, state.clock->monotonic_now())) co_return fail("signalling rate limit exceeded");
  auto decoded = signal::deserialize_signal(text);
  if (!decoded) {
    (void)queue_for_peer(state.self, error_message("bad message: " + decoded.error()));
    co_return Status{};
  }
  co_return co_await dispatch(state, std::move(*decoded));
}

// Nothing when the loop goes on; otherwise how it ended.
boost::asio::awaitable<std::optional<Status>> handle_read(PeerState& state, LoopReader& reader, const SocketRead& read) {
  if (state.close_flag.get()) co_return Status{};  // the close flag beats a message
  if (read.end) co_return *read.end;
  state.activity.last_heard = state.clock->monotonic_now();
  if (auto handled = co_await handle_text_message(state, reader.held()); !handled) co_return handled;
  state.activity.has_role = state.membership.has_value();
  reader.resume();
  co_return std::nullopt;
}

boost::asio::awaitable<Status> serve_events(PeerState& state, LoopReader& reader, DeadlineTimer& deadline) {
  for (;;) {
    async::Mail<ConnectionEvent> mail = co_await state.events.recv();
    if (mail.ended()) co_return Status{};
    ConnectionEvent& event = *mail.item;
    if (std::holds_alternative<CloseRequested>(event)) co_return Status{};
    if (auto* read = std::get_if<SocketRead>(&event)) {
      if (auto ended = co_await handle_read(state, reader, *read)) co_return std::move(*ended);
    } else if (auto* avatar = std::get_if<AvatarDone>(&event)) {
      if (state.avatar_fetch && avatar->fetch == state.avatar_fetches) {
        co_await complete_avatar(state, std::move(avatar->avatar));
      }
    } else {
      const auto now = state.clock->monotonic_now();
      if (auto why = overdue(state.activity, state.deadlines, now)) co_return fail(Error(std::string(*why)));
      deadline.arm(state);
    }
  }
}

}  // namespace

Status queue_own(const PeerState& state, std::string text) {
  if (queue_for_peer(state.self, std::move(text))) return {};
  return fail("outgoing queue is full or closed");
}

bool rate_window_admits(const RateWindow& window, Clock::MonotonicTime now) {
  return now - window.window_start >= kRateWindowLength || window.count < kRateWindowMessages;
}

bool admit_to_rate_window(RateWindow& window, Clock::MonotonicTime now) {
  if (now - window.window_start >= kRateWindowLength) {
    window.window_start = now;
    window.count = 1;
    return true;
  }
  if (window.count >= kRateWindowMessages) return false;
  ++window.count;
  return true;
}

Status relay_section(const PeerState& state, const RoomGuard& guard, msg::Sdp relayed) {
  return deliver(state, guard, std::move(relayed));
}

Status relay_section(const PeerState& state, const RoomGuard& guard, msg::Ice relayed) {
  return deliver(state, guard, std::move(relayed));
}

void abandon_avatar_fetch(PeerState& state) {
  if (state.avatar_fetch) state.avatar_fetch->abort();
  state.avatar_fetch.reset();
}

boost::asio::awaitable<Status> run_relay_peer(server::SocketReader& reader, std::string_view early,
                                              const ConnectionStrand& strand, PeerState& state) {
  const Clock::MonotonicTime now = state.clock->monotonic_now();
  state.rate = RateWindow{.count = 0, .window_start = now};
  state.strand = strand;
  state.activity = SocketActivity{.opened = now, .last_heard = now, .has_role = false};
  LoopReader sink(state, reader);
  DeadlineTimer deadline(strand, state.self.events);
  reader.start(sink, early);
  deadline.arm(state);
  Status ended = co_await serve_events(state, sink, deadline);
  reader.detach();
  co_return ended;
}

}  // namespace tandor::relay
