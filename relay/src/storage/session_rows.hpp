#pragma once
// The durable copy of sign-in sessions: one entity per session in the partition "session", keyed
// by the SHA-256 of its token (session_row_key), so a row is found only by whoever holds the token.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json/parse_error.hpp"
#include "relay/src/auth/session_store.hpp"
#include "relay/src/storage/table_client.hpp"

namespace tandor::relay::storage {

inline constexpr std::string_view kSessionPartition = "session";

// The entity as written: PartitionKey, RowKey, Id, Name, AvatarUrl (null when there is none) and
// CreatedAt, in that order, as compact JSON.
std::string session_row_json(std::string_view row_key, const auth::SessionRow& row);

// The entity as the table returns it: Id, Name and CreatedAt strings, AvatarUrl a string, null or
// missing, every other member skipped. The failures are the record reader's texts with their place.
json::Parsed<auth::SessionRow> parse_session_row(std::string_view body);

// Nothing when no row has the key. Fails "could not reach table storage", "table storage rejected
// the session read" or "table storage returned an unreadable session row", each over its cause,
// or with the signing error as it is.
boost::asio::awaitable<Result<std::optional<auth::SessionRow>>> lookup_session_row(TableConfig config,
                                                                                   std::string row_key);
// Inserts or replaces the row. Fails "could not reach table storage" or "table storage rejected the
// session write".
boost::asio::awaitable<Status> save_session_row(TableConfig config, std::string row_key, auth::SessionRow row);
// Deletes whatever version is stored; a row that is gone already counts as deleted. Fails "could
// not reach table storage" or "table storage rejected the session delete".
boost::asio::awaitable<Status> delete_session_row(TableConfig config, std::string row_key);

// The session store's durable copy in table mode.
class TableSessions final : public auth::DurableSessions {
 public:
  explicit TableSessions(TableConfig config) : config_(std::move(config)) {}

  boost::asio::awaitable<Result<std::optional<auth::SessionRow>>> find_row(std::string row_key) override;
  boost::asio::awaitable<Status> delete_row(std::string row_key) override;
  boost::asio::awaitable<Status> save_row(std::string row_key, auth::SessionRow row) override;

 private:
  TableConfig config_;
};

}  // namespace tandor::relay::storage
