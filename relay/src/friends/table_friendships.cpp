/*
 * Carries out the friends table requests through the storage client, passing the same config_ to
 * each call. Arguments are moved straight through, and failures are reduced to the three kinds
 * that friends code distinguishes, with the client's error kept for the log. Results are repacked
 * into the friends types, so callers never handle the client's own.
 */
#include "relay/src/friends/table_friendships.hpp"

#include <utility>

namespace tandor::relay::friends {
namespace {

// An insert that meets an existing entity and a replace whose ETag no longer matches become the
// same Conflict, which write_friendship reports as ConcurrencyFailure. Faults not named here stay
// Other.
TableError sorted(storage::TableError error) {
  TableErrorKind kind = TableErrorKind::Other;
  if (error.fault == storage::TableFault::NotFound) kind = TableErrorKind::NotFound;
  if (error.fault == storage::TableFault::Conflict || error.fault == storage::TableFault::PreconditionFailed) {
    kind = TableErrorKind::Conflict;
  }
  return TableError{.kind = kind, .error = std::move(error.error)};
}

TableResult<void> sorted(storage::TableResult<void> result) {
  if (!result) return std::unexpected(sorted(std::move(result.error())));
  return {};
}

}  // namespace

boost::asio::awaitable<TableResult<StoredEntity>> TableFriendships::read_entity(std::string partition_key,
                                                                                std::string row_key) {
  auto found = co_await storage::get_entity(config_, std::move(partition_key), std::move(row_key));
  if (!found) co_return std::unexpected(sorted(std::move(found.error())));
  // The client can also succeed with no entity. Turning that into NotFound gives read_etag one
  // form of absence to handle.
  if (!*found) co_return std::unexpected(TableError{.kind = TableErrorKind::NotFound, .error = Error("entity not found")});
  co_return StoredEntity{.etag = std::move((*found)->etag), .body = std::move((*found)->body)};
}

boost::asio::awaitable<TableResult<void>> TableFriendships::put_entity(std::string partition_key, std::string row_key,
                                                                       std::string body) {
  co_return sorted(co_await storage::upsert_entity(config_, std::move(partition_key), std::move(row_key), std::move(body)));
}

boost::asio::awaitable<TableResult<void>> TableFriendships::replace_entity(std::string partition_key,
                                                                           std::string row_key, std::string body,
                                                                           std::string etag) {
  co_return sorted(co_await storage::replace_entity(config_, std::move(partition_key), std::move(row_key),
                                                     std::move(body), std::move(etag)));
}

boost::asio::awaitable<TableResult<void>> TableFriendships::insert_entity(std::string body) {
  co_return sorted(co_await storage::insert_entity(config_, std::move(body)));
}

boost::asio::awaitable<TableResult<EntityPage>> TableFriendships::query_entities(std::string filter, std::uint32_t top,
                                                                                 Continuation continuation) {
  auto page = co_await storage::query_entities(config_, std::move(filter), top, std::move(continuation));
  if (!page) co_return std::unexpected(sorted(std::move(page.error())));
  EntityPage result{.body = std::move(page->body)};
  // Names are compared without the "x-ms-continuation-" prefix, and pairs with other names are
  // dropped. Each key is set independently, so one may be present without the other; with no
  // pairs, both stay empty.
  for (auto& [name, value] : page->next) {
    if (name == "NextPartitionKey") result.next_partition_key = std::move(value);
    if (name == "NextRowKey") result.next_row_key = std::move(value);
  }
  co_return result;
}

}  // namespace tandor::relay::friends
