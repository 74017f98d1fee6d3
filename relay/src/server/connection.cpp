#include "relay/src/server/connection.hpp"

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>

#include <utility>
#include <vector>

#include "common/async/mailbox.hpp"
#include "common/output.hpp"
#include "common/unique_fd.hpp"
#include "relay/src/rooms/peer_loop.hpp"
#include "relay/src/rooms/room_membership.hpp"
#include "relay/src/server/address_budget.hpp"
#include "relay/src/server/relay_limits.hpp"
#include "relay/src/server/socket_reader.hpp"
#include "relay/src/server/socket_writer.hpp"
#include "relay/src/server/websocket_admission.hpp"

namespace tandor::relay::server {
namespace {

using relay::PeerState;

// At most this much of what the client is still sending is read away before the socket closes,
// for at most this long.
constexpr std::size_t kUnreadDrainBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kUnreadDrainTime{1000};
constexpr std::chrono::milliseconds kUnreadDrainPause{10};

// A socket closed with unread bytes answers with a reset, and a reset can reach the client before
// it has read our last frame (the close frame that says why: a client whose too-big message was
// refused is still writing it, the more slowly the busier its machine). So the end is sent first,
// and what the client still sends is read away until it ends its side too. The connection has
// given its place back by then: a client that never ends costs only its descriptor, for a moment.
boost::asio::awaitable<void> end_gently(UniqueFd fd) {
  ::shutdown(fd.get(), SHUT_WR);
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  const auto give_up = std::chrono::steady_clock::now() + kUnreadDrainTime;
  char discard[16384];
  for (std::size_t total = 0; total < kUnreadDrainBytes;) {
    const ssize_t got = ::recv(fd.get(), discard, sizeof discard, MSG_DONTWAIT);
    if (got > 0) {
      total += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return;
    if (std::chrono::steady_clock::now() >= give_up) co_return;
    pause.expires_after(kUnreadDrainPause);
    boost::system::error_code ignored;
    co_await pause.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }
}

// Failed joins are counted per address across every connection of the process.
std::shared_ptr<AddressBudget> failed_join_budget(const RelayLimits& limits) {
  static const auto budget =
      std::make_shared<AddressBudget>(limits.failed_joins_per_address, limits.failed_join_window);
  return budget;
}

// What the poller calls as the socket becomes ready: the writer for its side, the reader for its own.
SocketPoller::Ready readiness(SocketReader& reader, SocketWriter& writer) {
  return [reader = &reader, writer = &writer](std::uint32_t events) {
    if (events & EPOLLOUT) writer->writable();
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) reader->readable();
  };
}

void apply_limits(PeerState& peer, const RelayLimits& limits) {
  peer.deadlines = relay::SocketDeadlines{.without_role = limits.without_role, .silence = limits.silence};
  peer.join_guard = relay::JoinGuard{.failures_per_connection = limits.failed_joins_per_connection,
                                     .per_address = failed_join_budget(limits)};
}

}  // namespace

boost::asio::awaitable<void> run_relay_connection(boost::asio::ip::tcp::socket socket, SocketPoller& poller,
                                                  std::string early, relay::ConnectionStrand strand,
                                                  AppState state, std::shared_ptr<usage::Meter> meter,
                                                  std::shared_ptr<relay::AvatarDownloads> avatars,
                                                  boost::asio::ip::address remote) {
  const RelayLimits& limits = relay_limits();
  boost::system::error_code released;
  UniqueFd fd(socket.release(released));
  if (released) {
    output::err_line("[signal] peer disconnected: " + released.message());
    co_return;
  }
  auto events = async::make_mailbox<relay::ConnectionEvent>();
  auto close = async::make_watch(false);
  auto roster = async::make_watch(std::optional<signal::WatchRoster>());
  auto close_flag = std::make_shared<async::WatchSender<bool>>(std::move(close.sender));
  auto roster_slot = std::make_shared<async::WatchSender<std::optional<signal::WatchRoster>>>(std::move(roster.sender));
  relay::PeerHandle self{.outgoing = std::make_shared<relay::Outbox>(relay::outgoing_limits(limits.outgoing_bytes)),
                         .close_flag = std::move(close_flag),
                         .events = std::move(events.sender)};

  auto writer = std::make_shared<SocketWriter>(fd.get(), strand, self, std::move(roster.receiver), limits.message_write);
  auto reader = std::make_shared<SocketReader>(fd.get(), strand, writer, kMaxMessageBytes);
  // The watch goes before the reader and the writer, on the strand that hears it.
  auto watch = poller.watch(fd.get(), strand, readiness(*reader, *writer));
  if (!watch) {
    writer->stop();
    output::err_line("[signal] peer disconnected: " + watch.error().message());
    co_return;
  }
  writer->start();

  PeerState peer;
  peer.room_table = state.room_table;
  peer.sessions = state.auth_store;
  peer.meter = meter;
  peer.avatars = std::move(avatars);
  peer.remote = remote;
  peer.self = std::move(self);
  peer.roster_slot = std::move(roster_slot);
  peer.close_flag = std::move(close.receiver);
  peer.events = std::move(events.receiver);
  apply_limits(peer, limits);

  Status ended = co_await relay::run_relay_peer(*reader, early, strand, peer);
  relay::abandon_avatar_fetch(peer);

  if (peer.membership) co_await relay::leave_room(*state.room_table, *peer.membership, meter);

  // What is still queued for this client is never sent.
  writer->stop();
  peer = PeerState{};
  watch->reset();
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, end_gently(std::move(fd)), boost::asio::detached);
  if (!ended) output::err_line("[signal] peer disconnected: " + ended.error().message());
}

}  // namespace tandor::relay::server
