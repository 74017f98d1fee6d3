#include "relay/src/server/socket_writer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "common/async/select.hpp"

namespace tandor::signal::server {
namespace {

using boost::asio::experimental::as_tuple;

boost::asio::awaitable<bool> send_text(relay::WsStream& socket, const std::string& text) {
  socket.text(true);
  auto [error, written] = co_await socket.async_write(boost::asio::buffer(text), as_tuple(boost::asio::use_awaitable));
  (void)written;
  co_return !error;
}

std::string roster_message(const WatchRoster& roster) {
  return serialize_signal(Signal(message::WatchRosterMessage{.roster = roster}));
}

}  // namespace

boost::asio::awaitable<void> forward_to_socket(relay::WsStream& socket, async::BoundedReceiver<std::string> queue,
                                               async::WatchReceiver<std::optional<WatchRoster>> roster,
                                               relay::CloseFlag close_flag) {
  bool watching_roster = true;
  bool roster_changed = false;
  for (;;) {
    std::optional<std::string> next;
    bool queue_ended = false;
    if (auto ready = queue.try_recv()) {
      next = std::move(*ready);
    } else if (!roster_changed && watching_roster) {
      auto first = co_await async::first_of(queue.recv(), roster.changed());
      if (first.first) {
        if (*first.first) next = std::move(**first.first);
        else queue_ended = true;
      }
      if (first.second) {
        if (*first.second) roster_changed = true;
        else watching_roster = false;
      }
    } else if (!roster_changed) {
      auto received = co_await queue.recv();
      if (received) next = std::move(*received);
      else queue_ended = true;
    }
    if (queue_ended) co_return;

    if (!next && roster_changed) {
      roster_changed = false;
      std::optional<WatchRoster> latest = roster.get();
      if (latest) next = roster_message(*latest);
    }
    if (!next) continue;
    if (!co_await send_text(socket, *next)) {
      close_flag->send(true);
      co_return;
    }
  }
}

}  // namespace tandor::signal::server
