/*
 * Opens and ends the engine's side of a relay connection. Connecting parses the address, opens the
 * socket, builds the queues and the signals between the tasks, then spawns a writer and a reader
 * on the connection's strand. Those tasks own the connection; the client keeps a weak pointer and
 * its queue ends. Teardown is either a close that joins both tasks or a destructor that waits for
 * neither. The remaining functions word failures as error text, or read such text back.
 */
#include "signal/src/client/signal_client.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/async/select.hpp"
#include "common/async/watch.hpp"
#include "common/unicode.hpp"
#include "signal/src/client/signal_tasks.hpp"

namespace tandor::signal::client {
namespace asio = boost::asio;

SignalClient::~SignalClient() {
  { auto released = std::move(outgoing); }
  { auto released = std::move(incoming); }
  close_request.reset();
  writer_done.reset();
  // A client that went through `close_signal_client` has no handles left and returns here, so the
  // socket is not cut again.
  if (!writer_task && !reader_task) return;
  if (writer_task) writer_task->abort();
  if (reader_task) reader_task->abort();
  // A moved-from client holds an empty weak pointer, so destroying it cannot cut the connection
  // its successor uses.
  if (auto live = connection.lock()) live->shut_down();
}

Error relay_lost_error(const std::string& url, const SignalClient& client) {
  const std::string how = connection_end(client).value_or("the connection ended");
  // The end may quote the relay's own close reason, so control characters are replaced before it
  // enters an error line.
  return Error("lost the connection to the relay at " + url + ": " + unicode::replace_control_characters(how));
}

Error signalling_unreachable_error(const std::string& url, const std::string& cause) {
  return Error("could not reach signalling server at " + url + ": " + cause);
}

std::optional<std::string> declined_upgrade_answer(const Error& connect_error) {
  std::string_view text = connect_error.message();
  if (!text.ends_with(kNotUpgraded)) return std::nullopt;
  text.remove_suffix(kNotUpgraded.size());
  const std::string marker = ": " + std::string(kAnsweredPrefix);
  // Searching from the end passes over a URL that happens to contain the marker. With "could not
  // reach signalling server at U: the server answered 400 Bad Request" left once the suffix is
  // cut, the result is "400 Bad Request".
  const std::size_t at = text.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(at + marker.size()));
}

asio::awaitable<Result<SignalClient>> connect_signal_client(std::string url, SignalClientOptions options) {
  auto address = parse_relay_address(url);
  if (!address) co_return fail(signalling_unreachable_error(url, address.error().message()));
  auto connection = co_await open_relay_connection(std::move(*address));
  if (!connection) co_return fail(signalling_unreachable_error(url, connection.error().message()));

  auto outgoing = async::make_unbounded<Signal>();
  auto incoming = async::make_unbounded<Signal>();
  auto close_request = async::make_oneshot<std::monostate>();
  auto writer_done = async::make_oneshot<std::monostate>();
  auto stop = async::make_watch<bool>(false);
  auto setter = std::make_shared<async::WatchSender<bool>>(std::move(stop.sender));

  const Strand& strand = (*connection)->strand();
  SignalClient client;
  client.connection = *connection;
  client.ended = std::make_shared<ConnectionEnd>();
  client.writer_task = async::spawn_on_strand(
      strand, run_signal_writer(*connection, std::move(outgoing.receiver), std::move(close_request.receiver),
                                std::move(writer_done.sender), StopFlag{setter, stop.receiver}, options.ping_interval));
  // `options.clock` is handed on as a plain pointer, so the clock must outlive the reader task.
  client.reader_task = async::spawn_on_strand(
      strand, run_signal_reader(*connection, std::move(incoming.sender), StopFlag{setter, stop.receiver}, client.ended,
                                SilenceLimit{options.silence_limit, options.silence_check, options.clock}));
  client.outgoing = std::move(outgoing.sender);
  client.incoming = std::move(incoming.receiver);
  client.close_request = std::move(close_request.sender);
  client.writer_done = std::move(writer_done.receiver);
  co_return client;
}

std::optional<std::string> connection_end(const SignalClient& client) {
  if (!client.ended) return std::nullopt;
  std::lock_guard lock(client.ended->mutex);
  return client.ended->why;
}

asio::awaitable<void> close_signal_client(SignalClient client) {
  if (auto trigger = std::exchange(client.close_request, std::nullopt)) trigger->send(std::monostate{});
  if (auto done = std::exchange(client.writer_done, std::nullopt)) {
    co_await async::with_timeout(done->wait(), kCloseWait);
  }
  auto writer = std::exchange(client.writer_task, std::nullopt);
  auto reader = std::exchange(client.reader_task, std::nullopt);
  if (writer && !writer->is_finished()) writer->abort();
  if (reader && !reader->is_finished()) reader->abort();
  // An abort may not end a network wait, and the joins below have no time limit, so the socket is
  // cut if a task still runs.
  if (auto live = client.connection.lock(); live && ((writer && !writer->is_finished()) || (reader && !reader->is_finished()))) {
    live->shut_down();
  }
  if (writer) co_await writer->join();
  if (reader) co_await reader->join();
}

}  // namespace tandor::signal::client
