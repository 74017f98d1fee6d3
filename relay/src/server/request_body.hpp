#pragma once
// A request's body, read only when and as far as its handler asks: routing sees the head alone,
// so a handler can refuse a request without reading what it must not read.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "common/async/select.hpp"

namespace tandor::signal::server {

// Requests on routes that set no limit of their own.
inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;

enum class BodyFailure {
  TooLarge,  // longer than the limit; what lies beyond it is not read
  TimedOut,  // the time limit ran out first
  Broken,    // the connection failed or the framing was bad
};

class RequestBody {
 public:
  virtual ~RequestBody() = default;
  // The whole body, once. A declared length over `limit` fails before anything is read.
  virtual boost::asio::awaitable<std::expected<std::string, BodyFailure>> read(
      std::size_t limit, std::optional<async::Duration> time_limit = std::nullopt) = 0;
};

// A body already in memory, for handlers called without a connection (tests).
class StoredBody final : public RequestBody {
 public:
  explicit StoredBody(std::string text) : text_(std::move(text)) {}
  boost::asio::awaitable<std::expected<std::string, BodyFailure>> read(
      std::size_t limit, std::optional<async::Duration> time_limit = std::nullopt) override;

 private:
  std::string text_;
};

}  // namespace tandor::signal::server
