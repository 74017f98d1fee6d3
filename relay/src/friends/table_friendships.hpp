/*
 * Binds the FriendshipTable interface to one table configuration, so code written against the
 * interface can read, write and page through entities without knowing how the table is reached.
 * Requests take their strings by value and answer with a TableResult inside an awaitable.
 */
#pragma once
// The friends graph's table requests, served by the relay's storage client.

#include "relay/src/friends/friendship_table.hpp"
#include "relay/src/storage/table_client.hpp"

namespace tandor::relay::friends {

class TableFriendships final : public FriendshipTable {
 public:
  explicit TableFriendships(storage::TableConfig config) : config_(std::move(config)) {}

  boost::asio::awaitable<TableResult<StoredEntity>> read_entity(std::string partition_key, std::string row_key) override;
  boost::asio::awaitable<TableResult<void>> put_entity(std::string partition_key, std::string row_key,
                                                       std::string body) override;
  boost::asio::awaitable<TableResult<void>> replace_entity(std::string partition_key, std::string row_key,
                                                           std::string body, std::string etag) override;
  // Unlike the calls above, this takes no keys, so what names the entity has to be in the body.
  boost::asio::awaitable<TableResult<void>> insert_entity(std::string body) override;
  boost::asio::awaitable<TableResult<EntityPage>> query_entities(std::string filter, std::uint32_t top,
                                                                 Continuation continuation) override;

 private:
  storage::TableConfig config_;
};

}  // namespace tandor::relay::friends
