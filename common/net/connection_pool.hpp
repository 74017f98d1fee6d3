#pragma once
// Keep-alive connections of outgoing HTTP, kept between requests per endpoint so a busy storage
// client does not pay a TCP and TLS handshake for every request. Only a connection that ended its
// last exchange cleanly is kept; one the server closed or wrote to meanwhile is thrown away.

#include <boost/asio/execution_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <compare>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandor::net {

// An open connection to one endpoint, plain or inside TLS.
struct Connection {
  explicit Connection(boost::beast::tcp_stream stream) : plain(std::move(stream)) {}

  boost::beast::tcp_stream& tcp() { return tls ? boost::beast::get_lowest_layer(*tls) : *plain; }

  std::optional<boost::beast::tcp_stream> plain;  // empty once TLS wraps it
  std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls;
};

struct EndpointKey {
  bool tls = false;
  std::string host;
  std::string port;
  auto operator<=>(const EndpointKey&) const = default;
};

inline constexpr std::size_t kIdlePerEndpoint = 4;
inline constexpr std::size_t kIdleTotal = 32;
// Well under the minutes servers keep an idle connection; a server that closes sooner is noticed
// by its close arriving before the connection is taken.
inline constexpr std::chrono::seconds kIdleLimit{30};

// The idle connections of one io_context. An Asio service, so they are closed when it shuts down
// and can never outlive it. Safe from any thread.
class IdleConnections : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit IdleConnections(boost::asio::execution_context& context) : service(context) {}

  // The most recently used connection to `key` that is still open and quiet; nullptr when none.
  std::unique_ptr<Connection> take(const EndpointKey& key);
  // Keeps `connection` for a later request, unless enough are kept already.
  void give_back(const EndpointKey& key, std::unique_ptr<Connection> connection);


 private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
  };

  void shutdown() override;

  mutable std::mutex mutex_;
  std::map<EndpointKey, std::vector<Idle>> idle_;
  std::size_t total_ = 0;
};

}  // namespace tandor::net
