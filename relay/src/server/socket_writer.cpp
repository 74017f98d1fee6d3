#include "relay/src/server/socket_writer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <utility>

#include "common/async/use_tuple.hpp"

namespace tandor::signal::server {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Ends a connection whose write takes longer than the limit, as a failed send would. One timer
// for all writes: it is armed when a write starts and none is armed, and on expiry it looks at the
// write in progress then, so a fast client costs no timer operation per message.
class WriteDeadline {
 public:
  WriteDeadline(relay::WsStream& socket, relay::PeerHandle self, std::chrono::milliseconds limit)
      : shared_(std::make_shared<Shared>(socket, std::move(self), limit)) {}
  WriteDeadline(const WriteDeadline&) = delete;
  WriteDeadline& operator=(const WriteDeadline&) = delete;
  ~WriteDeadline() {
    shared_->stopped = true;
    shared_->timer.cancel();
  }

  void started() {
    shared_->writing = true;
    shared_->started_at = std::chrono::steady_clock::now();
    if (!shared_->armed) arm(shared_, shared_->limit);
  }
  void finished() { shared_->writing = false; }

 private:
  struct Shared {
    Shared(relay::WsStream& s, relay::PeerHandle p, std::chrono::milliseconds l)
        : socket(s), self(std::move(p)), limit(l), timer(s.get_executor()) {}
    relay::WsStream& socket;
    relay::PeerHandle self;
    std::chrono::milliseconds limit;
    boost::asio::steady_timer timer;
    SteadyTime started_at{};
    bool writing = false;
    bool armed = false;
    bool stopped = false;  // the writer is gone: the socket may be too
  };

  static void arm(const std::shared_ptr<Shared>& shared, SteadyTime::duration after) {
    shared->armed = true;
    shared->timer.expires_after(after);
    auto expired = [shared](boost::system::error_code error) {
      if (error || shared->stopped) return;
      shared->armed = false;
      if (!shared->writing) return;
      const SteadyTime due = shared->started_at + shared->limit;
      const SteadyTime now = std::chrono::steady_clock::now();
      if (now < due) return arm(shared, due - now);
      relay::end_peer(shared->self);
      boost::beast::get_lowest_layer(shared->socket).close();  // the stuck write fails at once
    };
    shared->timer.async_wait(std::move(expired));
  }

  std::shared_ptr<Shared> shared_;
};

boost::asio::awaitable<bool> send_text(relay::WsStream& socket, const std::string& text, WriteDeadline& deadline) {
  socket.text(true);
  deadline.started();
  auto [error, written] = co_await socket.async_write(boost::asio::buffer(text), async::kUseTuple);
  deadline.finished();
  (void)written;
  co_return !error;
}

std::string roster_message(const WatchRoster& roster) {
  return serialize_signal(Signal(message::WatchRosterMessage{.roster = roster}));
}

}  // namespace

boost::asio::awaitable<void> forward_to_socket(relay::WsStream& socket, relay::OutgoingReceiver queue,
                                               async::WatchReceiver<std::optional<WatchRoster>> roster,
                                               relay::PeerHandle self, std::chrono::milliseconds write_limit) {
  WriteDeadline deadline(socket, self, write_limit);
  for (;;) {
    // A nudge comes only when nothing is queued, so queued messages always go first.
    async::Mail<std::string> mail = co_await queue.recv();
    if (mail.ended()) co_return;
    std::string text;
    if (mail.item) {
      text = std::move(*mail.item);
    } else {
      std::optional<std::optional<WatchRoster>> latest = roster.get_if_changed();
      if (!latest || !*latest) continue;
      text = roster_message(**latest);
    }
    if (!co_await send_text(socket, text, deadline)) {
      relay::end_peer(self);
      co_return;
    }
  }
}

}  // namespace tandor::signal::server
