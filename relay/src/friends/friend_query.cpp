/*
 * Collects the relationships an account takes part in, from memory or from the table.
 * query_friendships validates the id, then either scans the locked memory map or runs query_pages
 * under the deadline. query_pages follows the table's continuation values page by page and gathers
 * the parsed rows. An exceeded limit, a bad header or an unreadable row fails the whole query, so
 * the caller gets a full list or an error, never a part.
 */
#include "relay/src/friends/friend_query.hpp"

#include <memory>
#include <utility>

#include "common/async/select.hpp"
#include "common/json/reader.hpp"

namespace tandor::relay::friends {
namespace {

// Adds one continuation header's value as the next request's parameter.
Status carry_on(Continuation& next, const char* parameter, const std::optional<std::string>& header) {
  // An absent header adds nothing. When both are absent, next stays empty, which is how
  // query_pages recognises the last page.
  if (!header) return {};
  if (!is_header_text(*header)) return fail("table continuation header is not visible ASCII");
  next.emplace_back(parameter, *header);
  return {};
}

boost::asio::awaitable<Result<std::vector<Relationship>>> query_pages(std::shared_ptr<FriendshipTable> table,
                                                                      std::string filter) {
  std::vector<Relationship> found;
  Continuation continuation;
  std::uint32_t requests = 0;
  for (;;) {
    // Full pages reach the row limit first: 16 pages of 256 make 4096. The request limit of 32
    // stops a table that keeps sending short or empty pages with a continuation.
    if (requests >= kQueryRequestLimit) co_return fail("friend query exceeded continuation limit");
    ++requests;
    auto page = co_await table->query_entities(filter, kQueryPageSize, std::move(continuation));
    if (!page) co_return fail(std::move(page.error().error));

    Continuation next;
    if (auto carried = carry_on(next, "NextPartitionKey", page->next_partition_key); !carried) {
      co_return fail(std::move(carried.error()));
    }
    if (auto carried = carry_on(next, "NextRowKey", page->next_row_key); !carried) {
      co_return fail(std::move(carried.error()));
    }

    auto body = json::parse(page->body);
    if (!body) co_return fail(body.error().to_error().context("table query answer is not valid JSON"));
    const json::Value* rows = body->is_object() ? body->find("value") : nullptr;
    if (rows == nullptr || !rows->is_array()) co_return fail("table query has no entity list");
    for (const json::Value& row : rows->as_array()) {
      auto relationship = parse_social_entity(row);
      if (!relationship) co_return fail(std::move(relationship.error()));
      found.push_back(std::move(*relationship));
    }
    if (found.size() > kQueryRowLimit) co_return fail("friend history exceeds query limit");

    if (next.empty()) co_return found;
    continuation = std::move(next);
  }
}

}  // namespace

Error friend_query_timeout_error() { return Error("friend query timed out"); }

std::string friendship_filter(std::string_view account_id) {
  // The id goes between the quotes unescaped, so the caller must have checked it with
  // is_valid_account_id, as query_friendships does.
  std::string filter = "PartitionKey eq 'friendship' and (SenderId eq '";
  filter.append(account_id).append("' or RecipientId eq '").append(account_id).append("')");
  return filter;
}

boost::asio::awaitable<SocialResult<std::vector<Relationship>>> query_friendships(SocialStore store,
                                                                                  std::string account_id) {
  if (!is_valid_account_id(account_id)) co_return std::unexpected(SocialError::invalid_request(kInvalidAccountId));
  if (!store.table) {
    std::vector<Relationship> found;
    auto memory = co_await store.memory->lock();
    for (const auto& [key, stored] : memory->relationships) {
      const Relationship& relationship = stored.relationship;
      if (relationship.sender.id == account_id || relationship.recipient.id == account_id) {
        // Copied, because the result outlives the lock that guards the map.
        found.push_back(relationship);
      }
    }
    co_return found;
  }
  auto pages = query_pages(store.table, friendship_filter(account_id));
  auto finished = co_await async::with_timeout(std::move(pages), store.query_deadline);
  // There are two layers: an empty finished means the deadline passed, while an error inside it
  // comes from query_pages. Both reach the caller as Storage.
  if (!finished) co_return std::unexpected(SocialError::storage(friend_query_timeout_error()));
  if (!*finished) co_return std::unexpected(SocialError::storage(std::move(finished->error())));
  co_return std::move(**finished);
}

}  // namespace tandor::relay::friends
