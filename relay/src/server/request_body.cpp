/*
 * Answers a read from memory: a text over the limit is refused and kept, any other is moved out,
 * so it can be read only once.
 */
#include "relay/src/server/request_body.hpp"

namespace tandor::relay::server {

boost::asio::awaitable<std::expected<std::string, BodyFailure>> StoredBody::read(std::size_t limit,
                                                                                std::optional<async::Duration>) {
  if (text_.size() > limit) co_return std::unexpected(BodyFailure::TooLarge);
  co_return std::move(text_);
}

}  // namespace tandor::relay::server
