#pragma once
// Every Relationship of one account, as sender or recipient, in any state. In table mode a paged
// query bounded in requests, rows and time, so one account's history cannot hold a handler long.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/src/friends/records.hpp"
#include "relay/src/friends/social_error.hpp"
#include "relay/src/friends/social_store.hpp"

namespace tandor::relay::friends {

inline constexpr std::uint32_t kQueryPageSize = 256;
inline constexpr std::uint32_t kQueryRequestLimit = 32;
inline constexpr std::size_t kQueryRowLimit = 4096;

// The $filter for a valid account id.
std::string friendship_filter(std::string_view account_id);

// Table rows in the order the table returns them; memory records in no particular order. Fails
// with Storage, or InvalidRequest for an id that is not an account id.
boost::asio::awaitable<SocialResult<std::vector<Relationship>>> query_friendships(SocialStore store,
                                                                                  std::string account_id);

}  // namespace tandor::relay::friends
