#pragma once
// How often one signed-in account may read its social data: friends listings and presence polls
// draw on one budget per account.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "relay/src/friends/social_error.hpp"
#include "relay/src/friends/social_store.hpp"

namespace tandor::relay::friends {

inline constexpr std::uint32_t kRequestBudget = 60;  // per account and window

// Counts the request, or refuses it with Limit (and counts nothing). Call once per request, after
// authentication and before any friend data is loaded.
boost::asio::awaitable<SocialResult<void>> check_account_rate(SocialStore store, std::string account_id);

}  // namespace tandor::relay::friends
