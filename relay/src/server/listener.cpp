/*
 * Turns a "host:port" text into a listening acceptor. The text is split, resolved, and its
 * endpoints are tried in the resolver's order until one opens, binds and listens. A failure comes
 * back as an error value whose context names the address asked for, with the cause attached.
 */
#include "relay/src/server/listener.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tandor::relay::server {

using boost::asio::ip::tcp;

std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view addr) {
  // The last colon marks the port, so the colons inside an IPv6 host do no harm: "[::1]:8080"
  // gives "::1" and "8080" once the brackets are off.
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{std::string(host), std::string(addr.substr(colon + 1))};
}

boost::asio::awaitable<Result<tcp::acceptor>> bind_listener(std::string addr) {
  auto executor = co_await boost::asio::this_coro::executor;
  const Error context("could not bind " + addr);
  auto parts = split_host_port(addr);
  if (!parts) co_return fail(Error(context).caused_by(Error("invalid socket address")));

  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(
      parts->first, parts->second, tcp::resolver::numeric_service,
      boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
  if (resolve_error) co_return fail(Error(context).caused_by(Error(resolve_error.message())));
  if (endpoints.empty()) co_return fail(Error(context).caused_by(Error("could not resolve to any address")));

  boost::system::error_code last;
  for (const auto& entry : endpoints) {
    // A fresh acceptor for each endpoint: one that failed halfway closes its socket when it goes
    // out of scope, and the next may need another protocol.
    tcp::acceptor acceptor(executor);
    boost::system::error_code error;
    acceptor.open(entry.endpoint().protocol(), error);
    // A relay restarted at once must get its port back while the last run's connections linger
    // in TIME_WAIT. Another process listening on the port still refuses the bind.
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(entry.endpoint(), error);
    if (!error) acceptor.listen(kListenBacklog, error);
    if (!error) co_return std::move(acceptor);
    // Overwritten by each failure, so the caller learns why the last endpoint was refused.
    last = error;
  }
  co_return fail(Error(context).caused_by(Error(last.message())));
}

}  // namespace tandor::relay::server
