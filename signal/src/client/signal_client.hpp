#pragma once
// The engine's connection to the relay: the session puts `Signal`s into `outgoing` and takes
// them from `incoming`; a writer task and a reader task do the work on the wire. The client never
// reconnects: the end of `incoming` means the connection is gone.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/async/channel.hpp"
#include "common/async/oneshot.hpp"
#include "common/async/spawn_on_strand.hpp"
#include "common/async/task.hpp"
#include "common/error.hpp"
#include "signal/src/client/relay_connection.hpp"
#include "signal/src/client/signal_tasks.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::signal::client {

inline constexpr std::chrono::seconds kPingInterval{20};
inline constexpr std::chrono::milliseconds kCloseWait{500};
// Two pings left unanswered, well inside the relay's own 60 s, after which it drops a silent
// client and its room.
inline constexpr std::chrono::seconds kSilenceLimit{45};
inline constexpr std::chrono::seconds kSilenceCheck{1};

struct SignalClientOptions {
  std::chrono::milliseconds ping_interval = kPingInterval;
  std::chrono::milliseconds silence_limit = kSilenceLimit;
  std::chrono::milliseconds silence_check = kSilenceCheck;
  const Clock* clock = &system_clock();
};

struct SignalClient {
  SignalClient() = default;
  SignalClient(SignalClient&&) noexcept = default;
  SignalClient& operator=(SignalClient&&) noexcept = default;
  // Without a close: queue ends, trigger and notification go first, then both tasks are aborted
  // without waiting.
  ~SignalClient();

  async::UnboundedSender<Signal> outgoing{};
  async::UnboundedReceiver<Signal> incoming{};
  std::optional<async::OneshotSender<std::monostate>> close_request{};
  std::optional<async::OneshotReceiver<std::monostate>> writer_done{};
  std::optional<async::JoinHandle<void>> writer_task{};
  std::optional<async::JoinHandle<void>> reader_task{};
  // Lets an abort end the wait on the network even where the socket ignores cancellation.
  std::weak_ptr<RelayConnection> connection{};
  // Filled before `incoming` ends because the relay closed or the connection broke.
  std::shared_ptr<ConnectionEnd> ended{};
};

// How the relay ended the connection ("close code 1009", "no close frame (End of file)"), once
// `incoming` has ended; nothing while it is open or when we ended it.
std::optional<std::string> connection_end(const SignalClient& client);

// "lost the connection to the relay at {url}: {how}", for a session whose `incoming` ended
// without its asking; {how} is `connection_end`, made printable.
Error relay_lost_error(const std::string& url, const SignalClient& client);

// "could not reach signalling server at {url}: {cause}", with no chain of causes.
Error signalling_unreachable_error(const std::string& url, const std::string& cause);

// For a connect that failed because the server answered without upgrading: what it answered
// ("400 Bad Request (Connection header did not include 'upgrade')").
std::optional<std::string> declined_upgrade_answer(const Error& connect_error);

boost::asio::awaitable<Result<SignalClient>> connect_signal_client(std::string url,
                                                                   SignalClientOptions options = {});

// Asks for a close frame, waits for the writer at most 500 ms, then aborts and joins both tasks.
boost::asio::awaitable<void> close_signal_client(SignalClient client);

}  // namespace tandor::signal::client
