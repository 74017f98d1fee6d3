#pragma once
// One client connection's signalling: reads its messages, signs it in, makes it a room's host or
// viewer, and routes offers, answers and candidates between host and viewers.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/watch.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "relay/src/auth/identity.hpp"
#include "common/async/task.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/avatar/avatar_download.hpp"
#include "relay/src/rooms/connection_events.hpp"
#include "relay/src/rooms/peer_handle.hpp"
#include "relay/src/rooms/relay_socket.hpp"
#include "relay/src/rooms/room_table.hpp"
#include "relay/src/rooms/socket_deadlines.hpp"
#include "relay/src/server/address_budget.hpp"
#include "relay/src/server/socket_reader.hpp"
#include "relay/src/usage/meter.hpp"

namespace tandor::relay {

inline constexpr std::uint64_t kRateWindowMessages = 256;
inline constexpr auto kRateWindowLength = std::chrono::seconds(10);

struct RateWindow {
  std::uint64_t count = 0;
  Clock::MonotonicTime window_start{};
};

// Whether a message at `now` fits the window, without counting it.
bool rate_window_admits(const RateWindow& window, Clock::MonotonicTime now);
// Counts the message; false when it must end the connection.
bool admit_to_rate_window(RateWindow& window, Clock::MonotonicTime now);

// Share codes are short: guessing them is limited per connection and, process-wide, per address.
struct JoinGuard {
  std::size_t failures_per_connection = 5;
  std::shared_ptr<server::AddressBudget> per_address{};  // null: no limit per address
};

// Where a viewer's messages go: its room's host, as the table stood at `version`. Any change to
// the table changes the version, so until then the room and the seat stand as they were found.
struct HostRoute {
  std::uint64_t version = 0;
  const PeerHandle* host = nullptr;  // none: not looked up yet
};

// What the loop works on; owned by the connection task, which cleans up from it afterwards.
struct PeerState {
  std::shared_ptr<RoomTable> room_table{};
  auth::SessionStore sessions{};
  std::shared_ptr<usage::Meter> meter{};  // null: usage logging is off
  const Clock* clock = &system_clock();
  PeerHandle self{};
  RosterSlot roster_slot{};
  async::WatchReceiver<bool> close_flag{};
  EventReceiver events{};  // the other end of self.events
  std::optional<Membership> membership{};
  mutable HostRoute host_route{};  // a viewer's, remembered between its messages under the table's lock
  std::optional<auth::Identity> identity{};
  RateWindow rate{};
  std::shared_ptr<AvatarDownloads> avatars{};  // null: avatars are never downloaded
  boost::asio::ip::address remote{};            // the client's address
  std::optional<ConnectionStrand> strand{};    // set by run_relay_peer
  SocketDeadlines deadlines{.without_role = std::chrono::seconds(60), .silence = std::chrono::seconds(60)};
  SocketActivity activity{};
  JoinGuard join_guard{};
  std::size_t failed_joins = 0;
  // This connection's avatar download in progress, if any; it runs on the connection's strand and
  // reports with an AvatarDone event carrying its number.
  std::optional<async::JoinHandle<void>> avatar_fetch{};
  std::uint64_t avatar_fetches = 0;
};

// The table section of relaying `sdp` or `ice` from a member: host to the viewer it names, viewer
// to the host. An error when the host's queue refused a viewer's message.
Status relay_section(const PeerState& state, const RoomGuard& guard, signal::message::Sdp relayed);
Status relay_section(const PeerState& state, const RoomGuard& guard, signal::message::Ice relayed);

// Queues a message for the connection's own client; an error when its queue refused it.
Status queue_own(const PeerState& state, std::string text);

// Stops the connection's avatar download, if one is in progress; its permit and slot go back.
void abandon_avatar_fetch(PeerState& state);

// Success when the client closed or the close flag ended the connection; an error otherwise.
// Runs on `strand`, the socket's; `early` is what the client sent right behind its handshake.
boost::asio::awaitable<Status> run_relay_peer(server::SocketReader& reader, std::string_view early,
                                              const ConnectionStrand& strand, PeerState& state);

}  // namespace tandor::relay
