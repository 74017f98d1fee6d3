/*
 * Counts a request against its account's budget under the social memory lock, so two concurrent
 * requests cannot both take the last place.
 */
#include "relay/src/friends/request_limiter.hpp"

namespace tandor::relay::friends {

boost::asio::awaitable<SocialResult<void>> check_account_rate(SocialStore store, std::string account_id) {
  auto memory = co_await store.memory->lock();
  if (!count_in_window(memory->request_windows, account_id, store.clock->monotonic_now(), kRequestBudget)) {
    co_return std::unexpected(SocialError::limit());
  }
  co_return SocialResult<void>{};
}

}  // namespace tandor::relay::friends
