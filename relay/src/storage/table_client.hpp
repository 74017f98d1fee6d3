#pragma once
// The relay's one Azure table (sessions, friendships and profiles, told apart by PartitionKey),
// reached over the Table service REST API with SharedKeyLite signatures. Every request goes
// through table_request, which fixes the URL, the standard headers and the signature.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/json/value.hpp"
#include "common/net/http_client.hpp"

namespace tandor::relay::storage {

inline constexpr std::string_view kTableVersion = "2019-02-02";
inline constexpr std::string_view kTableAccept = "application/json;odata=nometadata";
inline constexpr std::chrono::seconds kTableRequestTimeout{15};
inline constexpr std::chrono::seconds kTableConnectTimeout{10};

// Immutable once loaded; copies are cheap and share nothing mutable.
struct TableConfig {
  std::string account{};   // TANDOR_TABLE_ACCOUNT as given
  std::string endpoint{};  // no trailing slash; TANDOR_TABLE_ENDPOINT or the account's public endpoint
  std::string key{};       // base64 text, decoded anew for every signature
  std::string table{};     // TANDOR_TABLE_NAME
  // From sending until the whole answer is in; it bounds connecting as well.
  std::chrono::milliseconds request_timeout = kTableRequestTimeout;
  // Name lookup, TCP and TLS.
  std::chrono::milliseconds connect_timeout = kTableConnectTimeout;
  const Clock* clock = &system_clock();  // the x-ms-date of every request
};

// The account's Table service endpoint over https.
std::string public_table_endpoint(std::string_view account);

// Nothing (memory mode) unless TANDOR_TABLE_ACCOUNT, TANDOR_TABLE_KEY and TANDOR_TABLE_NAME are all
// set, Unicode and not empty, and the table name is one the service allows. Prints nothing.
std::optional<TableConfig> load_table_config();

// 3 to 63 letters and digits, a letter first.
bool is_table_name(std::string_view name);

// "{table}(PartitionKey='{pk}',RowKey='{rk}')". Keys are OData string literals inside a URL path:
// quotes are doubled and bytes outside the unreserved set percent-encoded, so a key can neither
// end its literal nor change the path or the query. Keys holding a control character, "/", "\",
// "#" or "?" are refused, as the service refuses them.
Result<std::string> entity_path(std::string_view table, std::string_view partition_key, std::string_view row_key);
// "{table}()", the path of a query.
std::string query_path(std::string_view table);
// `text` as an OData string literal for a $filter: quoted, inner quotes doubled.
std::string odata_string(std::string_view text);

// A signed request not yet sent: method, URL and the headers x-ms-date, x-ms-version, Accept and
// Authorization. The signature covers the date and the path, not the query, so query parameters
// may be added afterwards. Fails only when the key is not base64; nothing is sent then.
Result<net::HttpRequest> table_request(const TableConfig& config, std::string method, std::string_view path);

// Appends "name=value" to the URL's query, both percent-encoded.
void add_query(net::HttpRequest& request, std::string_view name, std::string_view value);

// Sends without following redirects, bounded by the request time-out, on a kept-alive connection
// to the endpoint where one is free. A URL or header value that
// cannot be sent safely fails here, like an unreachable service.
boost::asio::awaitable<Result<net::HttpResponse>> send_table_request(TableConfig config, net::HttpRequest request);

// Entity operations, for callers that need no request forms of their own.

enum class TableFault {
  Request,             // the request could not be built (the key is not base64, a key is refused)
  Unreachable,         // no complete answer: connect, TLS, protocol or time-out failure
  NotFound,            // 404
  Conflict,            // 409: an insert met an existing entity
  PreconditionFailed,  // 412: If-Match no longer matches
  Rejected,            // any other answer that is not 2xx
  Unreadable,          // a 2xx answer whose body or headers cannot be read
};

struct TableError {
  TableFault fault = TableFault::Unreachable;
  unsigned status = 0;  // the answer's status; 0 when none came
  // Request: the builder's error as it is. Unreachable: the transport's. A status fault: the status
  // check's ("HTTP status client error (409 Conflict)"). Unreadable: the reader's.
  Error error{"table request failed"};
};

template <class T>
using TableResult = std::expected<T, TableError>;

struct StoredEntity {
  std::optional<std::string> etag{};  // the ETag header exactly as received, if there was one
  std::string body{};                 // the entity's JSON object, unread
};

// Query parameters to carry into the next page (NextPartitionKey, NextRowKey); empty on the last.
using Continuation = std::vector<std::pair<std::string, std::string>>;

struct QueryPage {
  std::vector<json::Value> entities{};  // each an object of the entity's properties
  Continuation next{};
  std::string body{};  // the answer as received, {"value":[...]}
};

// Nothing when the entity does not exist.
boost::asio::awaitable<TableResult<std::optional<StoredEntity>>> get_entity(TableConfig config, std::string partition_key,
                                                                             std::string row_key);
// Insert or replace, whatever is stored.
boost::asio::awaitable<TableResult<void>> upsert_entity(TableConfig config, std::string partition_key,
                                                        std::string row_key, std::string body);
// Replace only the version `etag` names: PreconditionFailed when it changed, NotFound when it is gone.
boost::asio::awaitable<TableResult<void>> replace_entity(TableConfig config, std::string partition_key,
                                                         std::string row_key, std::string body, std::string etag);
// Insert a new entity; its keys are in `body`. Conflict when one exists.
boost::asio::awaitable<TableResult<void>> insert_entity(TableConfig config, std::string body);
// Delete the version `etag` names ("*": whatever is stored). NotFound when there is none.
boost::asio::awaitable<TableResult<void>> delete_entity(TableConfig config, std::string partition_key,
                                                        std::string row_key, std::string etag = "*");
// One page of entities matching `filter`, at most `top` of them.
boost::asio::awaitable<TableResult<QueryPage>> query_entities(TableConfig config, std::string filter, unsigned top,
                                                              Continuation from = {});

}  // namespace tandor::relay::storage
