#pragma once
// What the friends graph needs of the relay's one Azure table: five entity requests, and answers
// sorted only as far as every caller must tell them apart. Everything the friends code checks
// itself (ETag form, JSON bodies, continuation values) comes back raw.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace tandor::relay::friends {

enum class TableErrorKind : std::uint8_t {
  NotFound,  // status 404
  Conflict,  // status 409 (the entity exists) or 412 (its ETag no longer matches)
  Other,     // any other status of 400 or more, a request not built or not sent, a time-out
};

struct TableError {
  TableErrorKind kind = TableErrorKind::Other;
  Error error;  // the client's own description; goes to the log, never to a user
};

template <class T>
using TableResult = std::expected<T, TableError>;

struct StoredEntity {
  std::optional<std::string> etag{};  // the ETag header exactly as received; none when absent
  std::string body{};                 // the entity as JSON, without metadata
};

// Query parameter name and value, in the order they go into the next request.
using Continuation = std::vector<std::pair<std::string, std::string>>;

struct EntityPage {
  std::string body{};                               // {"value":[…]} as received
  std::optional<std::string> next_partition_key{};  // x-ms-continuation-NextPartitionKey
  std::optional<std::string> next_row_key{};        // x-ms-continuation-NextRowKey
};

// Keys and filters arrive already validated (partition names, account ids, pair row keys) and go
// into the request unescaped. Bodies are compact JSON, sent as "application/json".
class FriendshipTable {
 public:
  virtual ~FriendshipTable() = default;

  // GET {table}(PartitionKey='pk',RowKey='rk').
  virtual boost::asio::awaitable<TableResult<StoredEntity>> read_entity(std::string partition_key,
                                                                        std::string row_key) = 0;
  // PUT {table}(PartitionKey='pk',RowKey='rk') without If-Match: insert or replace.
  virtual boost::asio::awaitable<TableResult<void>> put_entity(std::string partition_key, std::string row_key,
                                                               std::string body) = 0;
  // PUT {table}(PartitionKey='pk',RowKey='rk') with If-Match: replace only that version.
  virtual boost::asio::awaitable<TableResult<void>> replace_entity(std::string partition_key, std::string row_key,
                                                                   std::string body, std::string etag) = 0;
  // POST {table}: insert; Conflict when the entity exists.
  virtual boost::asio::awaitable<TableResult<void>> insert_entity(std::string body) = 0;
  // GET {table}() with "$filter", "$top" and then the continuation pairs as query parameters.
  virtual boost::asio::awaitable<TableResult<EntityPage>> query_entities(std::string filter, std::uint32_t top,
                                                                         Continuation continuation) = 0;
};

}  // namespace tandor::relay::friends
