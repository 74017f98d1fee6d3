/*
 * Runs the two sides of a relay connection as coroutines. The reader decodes text frames into the
 * `incoming` queue while a silence watch runs beside it; the writer sends queued signals, regular
 * pings and, on request, a close frame. Each races its loop against the shared stop flag, then
 * releases its queue end and raises the flag, which makes the other cut the socket and finish. The
 * first reason found for the end is kept in `ConnectionEnd`.
 */
#include "signal/src/client/signal_tasks.hpp"

#include <fmt/format.h>

#include "common/async/select.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"

namespace tandor::signal::client {
namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

namespace {

asio::awaitable<void> wait_for_stop(async::WatchReceiver<bool> watcher, std::shared_ptr<RelayConnection> connection) {
  co_await watcher.changed();
  // The loop may be inside a network wait; closing the socket ends it at once.
  connection->shut_down();
}

// Runs `loop` until it finishes or the stop flag changes, whichever comes first.
asio::awaitable<void> run_until_stopped(async::WatchReceiver<bool> watcher, asio::awaitable<void> loop,
                                        std::shared_ptr<RelayConnection> connection) {
  // A loop that ends by itself does not cut the socket here; raising the flag later lets the other
  // task's `wait_for_stop` do that.
  co_await async::first_of(std::move(loop), wait_for_stop(std::move(watcher), std::move(connection)));
}

asio::awaitable<void> reader_loop(std::shared_ptr<RelayConnection> connection, async::UnboundedSender<Signal>& incoming,
                                  ConnectionEnd& ended) {
  for (;;) {
    RelayConnection::Message message = co_await connection->read();
    switch (message.kind) {
      case RelayConnection::Message::Kind::Text: {
        auto signal = deserialize_signal(message.text);
        if (!signal) {
          // One bad frame is logged and skipped, and the connection goes on. The error can quote
          // what the relay sent, hence the replaced control characters.
          output::err_line("[signal] decode failed: " + unicode::replace_control_characters(signal.error()));
          continue;
        }
        // A send that fails ends the loop without a reason in `ended`, since the relay did not
        // cause it.
        if (!incoming.send(std::move(*signal))) co_return;
        continue;
      }
      case RelayConnection::Message::Kind::Other:
        // These frames bring nothing for the session, but their bytes still count as a sign of
        // life in `watch_silence`.
        continue;
      case RelayConnection::Message::Kind::End:
      case RelayConnection::Message::Kind::Failed: {
        std::lock_guard lock(ended.mutex);
        // The silence watch may have named the end already and then cut the socket.
        if (!ended.why) ended.why = std::move(message.text);
        co_return;
      }
    }
  }
}

// Ends, after cutting the connection, once nothing has arrived for the limit.
asio::awaitable<void> watch_silence(std::shared_ptr<RelayConnection> connection, SilenceLimit silence,
                                    ConnectionEnd& ended) {
  std::uint64_t heard = connection->received_bytes();
  Clock::MonotonicTime heard_at = silence.clock->monotonic_now();
  for (;;) {
    co_await async::sleep_for(silence.check_every);
    const Clock::MonotonicTime now = silence.clock->monotonic_now();
    // Bytes are compared before time, so a check that wakes late still credits what arrived
    // meanwhile. Counting bytes rather than messages also keeps a long frame alive while it is
    // coming in.
    if (const std::uint64_t received = connection->received_bytes(); received != heard) {
      heard = received;
      heard_at = now;
      continue;
    }
    // `heard_at` is when new bytes were noticed, not when they came. With a 45 s limit and checks
    // each second, bytes that arrive at 10.3 s are noticed at 11 s, and the cut comes at 56 s.
    if (now - heard_at < silence.limit) continue;
    {
      std::lock_guard lock(ended.mutex);
      // The reason must be stored before the cut, which makes the pending read fail; `reader_loop`
      // would otherwise record that network error instead.
      if (!ended.why) ended.why = describe_silence(silence.limit);
    }
    connection->shut_down();
    co_return;
  }
}

asio::awaitable<void> read_until_silent(std::shared_ptr<RelayConnection> connection,
                                        async::UnboundedSender<Signal>& incoming, ConnectionEnd& ended,
                                        SilenceLimit silence) {
  co_await async::first_of(reader_loop(connection, incoming, ended), watch_silence(connection, silence, ended));
}

// The first tick after `now` on the grid start + k * interval: missed ticks are not made up.
SteadyClock::time_point next_tick_after(SteadyClock::time_point start, std::chrono::milliseconds interval,
                                        SteadyClock::time_point now) {
  auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
  // The division drops the remainder: with a 20 s interval, 65 s after the start gives 3 + 1, so
  // the next tick is at 80 s. The interval must not be zero.
  return start + interval * (passed / interval + 1);
}

asio::awaitable<void> writer_loop(std::shared_ptr<RelayConnection> connection, async::UnboundedReceiver<Signal>& outgoing,
                                  async::OneshotReceiver<std::monostate>& close_request,
                                  std::chrono::milliseconds interval) {
  const auto start = SteadyClock::now();
  auto next_tick = start + interval;
  for (;;) {
    // The sleep aims at a fixed time, so steady signals do not push the ping back. Both halves of
    // the result may be filled in one turn, so a signal already taken is written before a close or
    // ping is handled.
    auto ready = co_await async::first_of(
        outgoing.recv(), async::first_of(close_request.wait(), async::sleep_for(next_tick - SteadyClock::now())));
    if (ready.first) {
      std::optional<Signal>& signal = *ready.first;
      if (!signal) co_return;  // every sender is gone: end without a close frame
      if (!co_await connection->write_text(serialize_signal(*signal))) co_return;
    }
    if (!ready.second) continue;
    if (ready.second->first) {
      co_await connection->close();
      // Signals still queued at this point are not sent.
      co_return;
    }
    if (ready.second->second) {
      if (!co_await connection->ping()) co_return;
      next_tick = next_tick_after(start, interval, SteadyClock::now());
    }
  }
}

void raise(StopFlag& stop) {
  if (stop.setter) stop.setter->send(true);
  stop.setter.reset();
}

}  // namespace

std::string describe_silence(std::chrono::milliseconds limit) {
  // Whole seconds print without decimals: 45000 ms gives "45 s", 1500 ms gives "1.5 s".
  return fmt::format("nothing came from it for {:g} s", std::chrono::duration<double>(limit).count());
}

asio::awaitable<void> run_signal_reader(std::shared_ptr<RelayConnection> connection,
                                        async::UnboundedSender<Signal> incoming, StopFlag stop,
                                        std::shared_ptr<ConnectionEnd> ended, SilenceLimit silence) {
  // `incoming` is released only after this returns, so a session that sees the queue end can
  // already read the reason.
  co_await run_until_stopped(stop.watcher, read_until_silent(connection, incoming, *ended, silence), connection);
  { auto released = std::move(incoming); }
  raise(stop);
}

asio::awaitable<void> run_signal_writer(std::shared_ptr<RelayConnection> connection,
                                        async::UnboundedReceiver<Signal> outgoing,
                                        async::OneshotReceiver<std::monostate> close_request,
                                        async::OneshotSender<std::monostate> writer_done, StopFlag stop,
                                        std::chrono::milliseconds ping_interval) {
  co_await run_until_stopped(stop.watcher, writer_loop(connection, outgoing, close_request, ping_interval), connection);
  outgoing.close();
  { auto released = std::move(outgoing); }
  { auto released = std::move(close_request); }
  // Sent however the loop ended, so `close_signal_client` need not sit out its full wait after a
  // broken connection.
  writer_done.send(std::monostate{});
  // Raised last, because the reader answers by cutting the socket, which must not happen while the
  // close frame is being written.
  raise(stop);
}

}  // namespace tandor::signal::client
