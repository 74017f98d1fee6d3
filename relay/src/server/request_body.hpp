#pragma once
// A request's body, read only when and as far as its handler asks, and what a handler may learn of
// the connection it came on: routing sees the head alone, so a handler can refuse a request
// without reading what it must not read.

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "common/async/select.hpp"

namespace tandor::relay::server {

// Requests on routes that set no limit of their own.
inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;

enum class BodyFailure {
  TooLarge,  // longer than the limit; what lies beyond it is not read
  TimedOut,  // the time limit ran out first; the connection can still carry the answer
  Broken,    // the connection failed or the framing was bad
};

class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // The whole body, once. A declared length over `limit` fails before anything is read.
  virtual boost::asio::awaitable<std::expected<std::string, BodyFailure>> read(
      std::size_t limit, std::optional<async::Duration> time_limit = std::nullopt) = 0;
  // Where the request came from, for budgets kept per address.
  virtual boost::asio::ip::address client_address() const = 0;
  // True once the client has closed or reset its connection. Never waits.
  virtual bool client_left() = 0;
};

// A body already in memory, for handlers called without a connection (tests).
class StoredBody final : public RequestBody {
 public:
  explicit StoredBody(std::string text, boost::asio::ip::address client = boost::asio::ip::address_v4::loopback())
      : text_(std::move(text)), client_(client) {}
  boost::asio::awaitable<std::expected<std::string, BodyFailure>> read(
      std::size_t limit, std::optional<async::Duration> time_limit = std::nullopt) override;
  boost::asio::ip::address client_address() const override { return client_; }
  bool client_left() override { return left_; }

  // From here on the client counts as gone.
  void leave() { left_ = true; }

 private:
  std::string text_;
  boost::asio::ip::address client_;
  std::atomic<bool> left_{false};
};

}  // namespace tandor::relay::server
