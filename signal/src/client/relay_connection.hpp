#pragma once
// One WebSocket connection to the relay, over TCP or TLS, with both directions usable at once.
// Every operation runs on the connection's strand, which the reader and writer tasks share.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "signal/src/client/relay_address.hpp"

namespace tandor::signal::client {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

inline constexpr std::size_t kMaxMessageBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxFrameBytes = 16u * 1024 * 1024;

class RelayConnection {
 public:
  struct Message {
    enum class Kind { Text, Other, End, Failed };
    Kind kind = Kind::End;
    // The frame's text; for End and Failed, how the connection ended (`describe_close`, or the
    // network error).
    std::string text{};
  };

  virtual ~RelayConnection() = default;

  virtual const Strand& strand() const = 0;
  virtual boost::asio::awaitable<Message> read() = 0;
  // Each sends one frame and flushes it; false on failure.
  virtual boost::asio::awaitable<bool> write_text(std::string text) = 0;
  virtual boost::asio::awaitable<bool> ping() = 0;
  // A close frame without code or reason.
  virtual boost::asio::awaitable<void> close() = 0;
  // Ends every pending operation at once (from any thread).
  virtual void shut_down() = 0;
  // Every byte the relay has sent, control frames included (from any thread).
  virtual std::uint64_t received_bytes() const = 0;
};

// How a relay's close frame reads in an error: "close code {code}", then " ({reason})" when it
// gave one; "no close code" for a close frame without one.
std::string describe_close(std::uint16_t code, std::string_view reason);

// An answer to the opening request that is not an upgrade is told as "the server answered
// {status} {reason}[ ({the server's own short plain-text reason})]" followed by `kNotUpgraded`.
inline constexpr std::string_view kAnsweredPrefix = "the server answered ";
inline constexpr std::string_view kNotUpgraded =
    " instead of upgrading the connection to a WebSocket; a proxy in front of the relay must pass WebSocket upgrades on";

// Connects and performs the opening handshake. The error's text is the cause of
// "could not reach signalling server at {url}: {cause}".
boost::asio::awaitable<Result<std::shared_ptr<RelayConnection>>> open_relay_connection(RelayAddress address);

}  // namespace tandor::signal::client
