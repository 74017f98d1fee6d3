#pragma once
// The two pumps between a relay connection and the session's queues. Whichever ends first sets
// the stop flag, and the other then ends where it waits.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/async/channel.hpp"
#include "common/clock.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/watch.hpp"
#include "signal/src/client/relay_connection.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::signal::client {

// Setting it bumps its version; any change means stop.
struct StopFlag {
  std::shared_ptr<async::WatchSender<bool>> setter;
  async::WatchReceiver<bool> watcher;
};

// Why the connection ended, written by the reader before it lets `incoming` end; nothing when
// the reader was stopped from our side.
struct ConnectionEnd {
  std::mutex mutex;
  std::optional<std::string> why;
};

// A relay that sends nothing at all, not even the pong to a ping, for `limit` is gone: the path
// to it may have died without a reset, which TCP alone notices only after many minutes. Looked
// at every `check_every`, by `clock`.
struct SilenceLimit {
  std::chrono::milliseconds limit;
  std::chrono::milliseconds check_every;
  const Clock* clock;
};

// "nothing came from it for 45 s"
std::string describe_silence(std::chrono::milliseconds limit);

boost::asio::awaitable<void> run_signal_reader(std::shared_ptr<RelayConnection> connection,
                                               async::UnboundedSender<Signal> incoming, StopFlag stop,
                                               std::shared_ptr<ConnectionEnd> ended, SilenceLimit silence);

boost::asio::awaitable<void> run_signal_writer(std::shared_ptr<RelayConnection> connection,
                                               async::UnboundedReceiver<Signal> outgoing,
                                               async::OneshotReceiver<std::monostate> close_request,
                                               async::OneshotSender<std::monostate> writer_done, StopFlag stop,
                                               std::chrono::milliseconds ping_interval);

}  // namespace tandor::signal::client
