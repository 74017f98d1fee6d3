#include "relay/src/rooms/peer_loop.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <utility>
#include <variant>

#include "common/async/select.hpp"
#include "common/output.hpp"
#include "common/async/channel.hpp"
#include "common/async/spawn_on_strand.hpp"
#include "common/async/use_tuple.hpp"
#include "relay/src/profile/display_name.hpp"
#include "relay/src/profile/profile_sharing.hpp"
#include "relay/src/roster/fan_out.hpp"

namespace tandor::signal::relay {
namespace {

namespace msg = message;

std::string encode(msg::Signal signal) { return serialize_signal(signal); }

std::string error_message(std::string text) { return encode(msg::Error{.message = std::move(text)}); }

void record(const PeerState& state, const usage::UsageEvent& event) {
  if (state.meter) usage::record_usage_event(*state.meter, event);
}

Status queue_own(const PeerState& state, std::string text) {
  if (queue_for_peer(state.self, std::move(text))) return {};
  return fail("outgoing queue is full or closed");
}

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
  auto open = [&](const RoomGuard& guard) {
    guard.bump_version();
    OpenedRoom opened = open_room(guard.rooms(), state.self, state.identity, std::move(visible_to), std::move(session));
    record(state, usage::StreamStarted{});
    return opened;
  };
  OpenedRoom opened = co_await state.room_table->with_lock(std::move(open));
  state.membership = Membership{.code = opened.code, .peer_id = std::nullopt};
  co_return queue_own(state, encode(msg::Hosting{.code = opened.code, .diagnostic_session = opened.diagnostic_session}));
}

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
  viewer.joined_at = state.clock->monotonic_now();
  viewer.handle = state.self;
  return viewer;
}

Status admit(PeerState& state, const RoomGuard& guard, const std::string& code, bool watch_roster) {
  guard.bump_version();
  Room* room = find_room(guard.rooms(), code);
  if (!room) return queue_own(state, error_message("no stream with code " + code));
  if (room_is_full(*room)) return queue_own(state, error_message("stream is full"));

  std::string peer_id = draw_free_peer_id(*room, auth::random_word);
  msg::ViewerJoined joined{.peer = peer_id};
  if (state.identity) {
    joined.name = state.identity->name;
    joined.id = state.identity->id;
    joined.avatar_url = state.identity->avatar_url;
  }
  if (!offer_to_host(room->host, encode(joined))) return fail("host outgoing queue is full or closed");

  const bool first_in_room = room->viewers.empty();
  room->viewers.emplace(peer_id, new_viewer(state, watch_roster));
  record(state, usage::ViewerJoined{.first_in_room = first_in_room});
  state.membership = Membership{.code = code, .peer_id = peer_id};

  msg::StreamInfo info{.host_name = room->host_name,
                       .host_id = room->host_id,
                       .host_avatar = room->host_avatar,
                       .diagnostic_session = room->diagnostic_session};
  if (auto queued = queue_own(state, encode(info)); !queued) return queued;
  fan_out_roster(room->viewers);
  return Status{};
}

boost::asio::awaitable<Status> join(PeerState& state, const std::string& typed, bool watch_roster) {
  const std::string code = normalize_share_code(typed);
  auto section = [&](const RoomGuard& guard) { return admit(state, guard, code, watch_roster); };
  co_return co_await state.room_table->with_lock(std::move(section));
}

// From the host: to the viewer it names. From a viewer: to the host, stamped with the sender's id.
template <class Relayed>
Status deliver(const PeerState& state, const RoomGuard& guard, Relayed relayed) {
  Room* room = find_room(guard.rooms(), state.membership->code);
  if (!room) return Status{};
  if (!state.membership->peer_id) {
    auto viewer = room->viewers.find(relayed.peer);
    if (viewer != room->viewers.end()) (void)queue_for_peer(viewer->second.handle, encode(relayed));
    return Status{};
  }
  relayed.peer = *state.membership->peer_id;
  if (!offer_to_host(room->host, encode(relayed))) return fail("host outgoing queue is full or closed");
  return Status{};
}

template <class Relayed>
boost::asio::awaitable<Status> relay_to_peer(PeerState& state, const Relayed& incoming) {
  auto section = [&](const RoomGuard& guard) { return deliver(state, guard, incoming); };
  co_return co_await state.room_table->with_lock(std::move(section));
}

void start_avatar_fetch(PeerState& state, const ConnectionStrand& strand, const std::string& url) {
  auto checked = state.avatars ? state.avatars->check_url(state.identity ? state.identity->id : std::string(), url)
                               : std::nullopt;
  if (!checked) return;
  auto fetch = fetch_viewer_avatar(*state.avatars, std::move(*checked));
  state.avatar_fetch = async::spawn_on_strand(strand, std::move(fetch));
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

struct SocketRead {
  boost::system::error_code error{};
  bool text = false;
  std::string payload{};
};

boost::asio::awaitable<SocketRead> read_message(WsStream& socket) {
  boost::beast::flat_buffer buffer;
  auto [error, size] = co_await socket.async_read(buffer, async::kUseTuple);
  (void)size;
  SocketRead read{.error = error};
  if (!error) {
    read.text = socket.got_text();
    read.payload = boost::beast::buffers_to_string(buffer.data());
  }
  co_return read;
}

// Reads the socket's next message only when the loop asks for one, so handling a message never
// overlaps reading the next, and a read is never cancelled midway by another input (cancelling a
// WebSocket read closes the stream). The task is aborted when the loop is done.
struct MessageReader {
  async::UnboundedSender<std::monostate> wants;
  async::UnboundedReceiver<SocketRead> reads;
  async::JoinHandle<void> task;
  bool asked = false;
};

boost::asio::awaitable<void> read_on_request(WsStream& socket, async::UnboundedReceiver<std::monostate> wants,
                                             async::UnboundedSender<SocketRead> reads) {
  while (co_await wants.recv()) {
    SocketRead read = co_await read_message(socket);
    if (!reads.send(std::move(read))) co_return;
  }
}

MessageReader start_reader(WsStream& socket, const ConnectionStrand& strand) {
  auto wants = async::make_unbounded<std::monostate>();
  auto reads = async::make_unbounded<SocketRead>();
  auto body = read_on_request(socket, std::move(wants.receiver), std::move(reads.sender));
  return MessageReader{.wants = std::move(wants.sender),
                       .reads = std::move(reads.receiver),
                       .task = async::spawn_on_strand(strand, std::move(body))};
}

boost::asio::awaitable<std::optional<SocketRead>> next_message(MessageReader& reader) {
  if (!std::exchange(reader.asked, true)) (void)reader.wants.send(std::monostate{});
  auto read = co_await reader.reads.recv();
  reader.asked = false;
  co_return read;
}

boost::asio::awaitable<std::optional<std::string>> avatar_done(async::JoinHandle<std::optional<std::string>>& fetch) {
  auto outcome = co_await fetch.join();
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

// Returns when the flag turns true or every holder of it has gone.
boost::asio::awaitable<void> wait_for_close(async::WatchReceiver<bool> flag) {
  for (;;) {
    if (flag.get()) co_return;
    const bool changed = co_await flag.changed();
    if (!changed) co_return;
  }
}

// One turn's input: the close flag beats a message, a message beats a finished avatar download.
struct Turn {
  bool closed = false;
  std::optional<std::optional<SocketRead>> message{};
  std::optional<std::optional<std::string>> avatar{};
};

boost::asio::awaitable<Turn> next_turn(PeerState& state, MessageReader& reader) {
  Turn turn;
  if (state.avatar_fetch) {
    auto inputs = async::first_of(next_message(reader), avatar_done(*state.avatar_fetch));
    auto ready = co_await async::first_of(wait_for_close(state.close_flag), std::move(inputs));
    turn.closed = ready.first.has_value();
    if (ready.second) {
      turn.message = std::move(ready.second->first);
      turn.avatar = std::move(ready.second->second);
    }
    co_return turn;
  }
  auto ready = co_await async::first_of(wait_for_close(state.close_flag), next_message(reader));
  turn.closed = ready.first.has_value();
  turn.message = std::move(ready.second);
  co_return turn;
}

// One text message; an error ends the connection.
boost::asio::awaitable<Status> handle_text_message(PeerState& state, std::string text) {
  if (!admit_to_rate_window(state.rate, state.clock->monotonic_now())) co_return fail("signalling rate limit exceeded");
  auto decoded = deserialize_signal(text);
  if (!decoded) {
    (void)queue_for_peer(state.self, error_message("bad message: " + decoded.error()));
    co_return Status{};
  }
  co_return co_await dispatch(state, std::move(*decoded));
}

boost::asio::awaitable<Status> serve_turns(PeerState& state, MessageReader& reader) {
  for (;;) {
    Turn turn = co_await next_turn(state, reader);
    if (turn.closed) co_return Status{};
    if (turn.message) {
      if (!*turn.message) co_return Status{};  // the reader is gone
      SocketRead& read = **turn.message;
      if (read.error == boost::beast::websocket::error::closed) co_return Status{};
      if (read.error) co_return fail(read.error.message());
      if (read.text) {
        if (auto handled = co_await handle_text_message(state, std::move(read.payload)); !handled) co_return handled;
      }
    }
    if (turn.avatar) co_await complete_avatar(state, std::move(*turn.avatar));
  }
}

}  // namespace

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

void abandon_avatar_fetch(PeerState& state) {
  if (state.avatar_fetch) state.avatar_fetch->abort();
  state.avatar_fetch.reset();
}

boost::asio::awaitable<Status> run_relay_peer(WsStream& socket, const ConnectionStrand& strand, PeerState& state) {
  state.rate = RateWindow{.count = 0, .window_start = state.clock->monotonic_now()};
  state.strand = strand;
  MessageReader reader = start_reader(socket, strand);
  Status ended = co_await serve_turns(state, reader);
  reader.task.abort();
  (void)co_await reader.task.join();
  co_return ended;
}

}  // namespace tandor::signal::relay
