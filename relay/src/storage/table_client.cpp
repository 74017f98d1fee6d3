/*
 * Builds, signs and sends single requests to table storage and sorts the answers into results or
 * faults. An operation gets a signed request from table_request, adds its body, If-Match or query
 * parameters, and passes it on to send_table_request, which checks endpoint, account and header
 * values before anything leaves. judge then turns the outcome into a response or a TableError
 * whose fault tells callers how to react. A request that cannot be built becomes a Request fault
 * without any network traffic.
 */
#include "relay/src/storage/table_client.hpp"

#include <fmt/format.h>

#include "common/environment.hpp"
#include "common/json/reader.hpp"
#include "relay/src/storage/endpoint.hpp"
#include "relay/src/storage/shared_key.hpp"

namespace tandor::relay::storage {
namespace {

using boost::asio::awaitable;

// The unreserved set of RFC 3986, spelled out so the locale has no say. Bytes from 128 up fall
// outside it and get escaped.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works on the raw key before escaping, because the service bars these characters from keys even
// in escaped form. An empty key passes, and so do bytes from 128 up. The error names the key
// column, not the key's value.
Status check_key(std::string_view name, std::string_view key) {
  for (unsigned char c : key) {
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == '#' || c == '?') {
      return fail(fmt::format("{} holds a character the table service does not allow", name));
    }
  }
  return {};
}

// The key inside its quotes: OData doubles a quote, the URL path escapes everything else.
std::string key_literal(std::string_view key) {
  std::string out;
  for (unsigned char c : key) {
    if (c == '\'') {
      // Doubling keeps a key from closing its own literal: a'b c becomes a''b%20c.
      out += "''";
    } else if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Status 0 means that no HTTP answer stands behind the fault.
std::unexpected<TableError> request_fault(Error error) {
  return std::unexpected(TableError{.fault = TableFault::Request, .status = 0, .error = std::move(error)});
}

std::unexpected<TableError> unreadable(Error error, unsigned status) {
  return std::unexpected(TableError{.fault = TableFault::Unreadable, .status = status, .error = std::move(error)});
}

Error unexpected_status(const net::HttpResponse& response) {
  // Codes outside 400 to 599 get a text of their own, such as "unexpected HTTP status 304 (Not
  // Modified)".
  if (response.status >= 400 && response.status <= 599) return net::status_error(response);
  return Error(fmt::format("unexpected HTTP status {} ({})", response.status, response.reason));
}

// Only a 2xx answer is success: a redirect is not followed, so it did not do what was asked.
TableResult<net::HttpResponse> judge(Result<net::HttpResponse> sent) {
  // Refusals by send_table_request itself, such as an unusable endpoint or header value, arrive
  // here like a failed connection and also become Unreachable; the error text tells them apart.
  if (!sent) {
    return std::unexpected(TableError{.fault = TableFault::Unreachable, .status = 0, .error = std::move(sent.error())});
  }
  const unsigned status = sent->status;
  if (status >= 200 && status <= 299) return std::move(*sent);
  // Stands unless one of the three codes below matches, so a 302, a 403 and a 500 share this fault
  // and differ in status and error text.
  TableFault fault = TableFault::Rejected;
  if (status == 404) fault = TableFault::NotFound;
  if (status == 409) fault = TableFault::Conflict;
  if (status == 412) fault = TableFault::PreconditionFailed;
  return std::unexpected(TableError{.fault = fault, .status = status, .error = unexpected_status(*sent)});
}

// `config` refers into the calling coroutine's frame, which stays alive because the callers await
// this at once; send_table_request takes its own copy.
awaitable<TableResult<net::HttpResponse>> send_judged(const TableConfig& config, net::HttpRequest request) {
  auto sending = send_table_request(config, std::move(request));
  auto sent = co_await std::move(sending);
  co_return judge(std::move(sent));
}

Result<net::HttpRequest> entity_request(const TableConfig& config, std::string method, std::string_view partition_key,
                                        std::string_view row_key) {
  auto path = entity_path(config.table, partition_key, row_key);
  if (!path) return fail(std::move(path.error()));
  return table_request(config, std::move(method), *path);
}

void attach_json(net::HttpRequest& request, std::string body) {
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
}

// Takes the Result of building a request, so the writing operations can hand over a failed build
// as it is. On success the answer is dropped, a new ETag included.
awaitable<TableResult<void>> write(const TableConfig& config, Result<net::HttpRequest> request) {
  if (!request) co_return request_fault(std::move(request.error()));
  auto answer = co_await send_judged(config, std::move(*request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return TableResult<void>{};
}

Result<std::vector<json::Value>> page_entities(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(value.error().to_error());
  // find is asked only of an object. An answer of another type leaves `list` null and fails with
  // the same text as a missing "value".
  const json::Value* list = value->is_object() ? value->find("value") : nullptr;
  if (list == nullptr || !list->is_array()) return fail("table query answer has no value list");
  std::vector<json::Value> entities;
  entities.reserve(list->as_array().size());
  for (const json::Value& entity : list->as_array()) {
    // One bad element fails the whole page, so no caller gets a partial list.
    if (!entity.is_object()) return fail("table query answer holds an entity that is not an object");
    entities.push_back(entity);
  }
  return entities;
}

}  // namespace

std::string public_table_endpoint(std::string_view account) {
  return fmt::format("https://{}.table.core.windows.net", account);
}

// Letters and digits with a letter in front: t1a passes, 1ta and my_t do not. The length test
// comes first, so name[0] exists.
bool is_table_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  if (!((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// All or nothing: account, key and table name must each be set and not empty. Key, account and
// endpoint are not validated here; signing and send_table_request do that for each request.
std::optional<TableConfig> load_table_config() {
  auto account = env_text("TANDOR_TABLE_ACCOUNT");
  if (!account) return std::nullopt;
  auto key = env_text("TANDOR_TABLE_KEY");
  if (!key) return std::nullopt;
  auto table = env_text("TANDOR_TABLE_NAME");
  if (!table) return std::nullopt;
  if (account->empty() || key->empty() || table->empty()) return std::nullopt;
  // The name goes into every path unescaped; one the service would refuse anyway must not get to
  // shape a URL.
  if (!is_table_name(*table)) return std::nullopt;
  TableConfig config;
  // Has to precede the move of *account below: the fallback is built from it, and value_or
  // evaluates its argument even when an override is set.
  config.endpoint = endpoint_override("TANDOR_TABLE_ENDPOINT").value_or(public_table_endpoint(*account));
  config.account = std::move(*account);
  config.key = std::move(*key);
  config.table = std::move(*table);
  return config;
}

// Table t1a with keys session and ab gives t1a(PartitionKey='session',RowKey='ab'). The keys are
// escaped here, once, and table_request uses this same text for both the URL and the signature.
Result<std::string> entity_path(std::string_view table, std::string_view partition_key, std::string_view row_key) {
  if (auto checked = check_key("PartitionKey", partition_key); !checked) return fail(std::move(checked.error()));
  if (auto checked = check_key("RowKey", row_key); !checked) return fail(std::move(checked.error()));
  return fmt::format("{}(PartitionKey='{}',RowKey='{}')", table, key_literal(partition_key), key_literal(row_key));
}

std::string query_path(std::string_view table) { return fmt::format("{}()", table); }

// Makes a filter literal: it's becomes 'it''s'. Nothing is percent-escaped here, because add_query
// encodes the whole filter and would escape it a second time.
std::string odata_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

Result<net::HttpRequest> table_request(const TableConfig& config, std::string method, std::string_view path) {
  // Read once, since x-ms-date and the first line of the string-to-sign must be the same text or
  // the service computes another signature.
  const std::string date = http_date(config.clock->wall_now());
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = fmt::format("{}/{}", config.endpoint, path);
  request.headers.emplace_back("x-ms-date", date);
  request.headers.emplace_back("x-ms-version", std::string(kTableVersion));
  request.headers.emplace_back("Accept", std::string(kTableAccept));
  // Only the date and the resource are signed. That is why callers can still add a body, If-Match
  // or query parameters to the finished request without signing again.
  const std::string string_to_sign = date + "\n" + canonical_resource(config.account, config.endpoint, path);
  auto signature = sign_with_account_key(config.key, string_to_sign);
  if (!signature) return fail(std::move(signature.error()));
  request.headers.emplace_back("Authorization", fmt::format("SharedKeyLite {}:{}", config.account, *signature));
  return request;
}

void add_query(net::HttpRequest& request, std::string_view name, std::string_view value) {
  // On a URL ending in t() the first call adds "?", and the next one finds it and adds "&".
  request.url += request.url.find('?') == std::string::npos ? '?' : '&';
  request.url += net::percent_encode(name);
  request.url += '=';
  request.url += net::percent_encode(value);
}

awaitable<Result<net::HttpResponse>> send_table_request(TableConfig config, net::HttpRequest request) {
  // load_table_config accepts the endpoint and account name unchecked, so both are tested here
  // before each request.
  if (auto checked = check_endpoint(config.endpoint); !checked) co_return fail(std::move(checked.error()));
  if (!is_storage_account_name(config.account)) co_return fail("storage account name is not valid");
  // Covers headers added after signing too, such as an If-Match supplied by the caller. The error
  // gives the header's name and leaves out its value.
  for (const auto& [name, value] : request.headers) {
    if (!is_header_value(value)) co_return fail(fmt::format("builder error: invalid value for header {}", name));
  }
  net::HttpOptions options;
  options.max_redirects = 0;  // the request carries a signature
  // A fixed point on the steady clock, so setting the wall clock during a request neither
  // stretches nor cuts the time allowed.
  options.deadline = std::chrono::steady_clock::now() + config.request_timeout;
  options.connect_timeout = config.connect_timeout;
  options.reuse_connections = true;
  auto fetching = net::fetch(std::move(request), options);
  co_return co_await std::move(fetching);
}

awaitable<TableResult<std::optional<StoredEntity>>> get_entity(TableConfig config, std::string partition_key,
                                                                std::string row_key) {
  auto request = entity_request(config, "GET", partition_key, row_key);
  if (!request) co_return request_fault(std::move(request.error()));
  auto answer = co_await send_judged(config, std::move(*request));
  if (!answer) {
    // Absence is an answer, not a fault. Only the status is looked at, so a missing table also
    // reads as a missing row.
    if (answer.error().fault == TableFault::NotFound) co_return std::optional<StoredEntity>();
    co_return std::unexpected(std::move(answer.error()));
  }
  StoredEntity entity;
  // Passing this ETag to replace_entity or delete_entity makes the service refuse the change if
  // the row was modified in between.
  if (const std::string* etag = answer->header("ETag")) entity.etag = *etag;
  entity.body = std::move(answer->body);
  co_return std::optional<StoredEntity>(std::move(entity));
}

awaitable<TableResult<void>> upsert_entity(TableConfig config, std::string partition_key, std::string row_key,
                                           std::string body) {
  // A PUT without If-Match inserts the entity or replaces the stored one, so the last writer wins.
  auto request = entity_request(config, "PUT", partition_key, row_key);
  if (request) attach_json(*request, std::move(body));
  co_return co_await write(config, std::move(request));
}

awaitable<TableResult<void>> replace_entity(TableConfig config, std::string partition_key, std::string row_key,
                                            std::string body, std::string etag) {
  auto request = entity_request(config, "PUT", partition_key, row_key);
  if (request) {
    // Only the version with this ETag is replaced; a mismatch answers 412 and comes back as
    // PreconditionFailed.
    request->headers.emplace_back("If-Match", std::move(etag));
    attach_json(*request, std::move(body));
  }
  co_return co_await write(config, std::move(request));
}

awaitable<TableResult<void>> insert_entity(TableConfig config, std::string body) {
  // The POST goes to the table and not to an entity path, so `body` must carry both keys, and
  // check_key does not see them. A key already taken answers 409, reported as Conflict.
  auto request = table_request(config, "POST", config.table);
  if (request) attach_json(*request, std::move(body));
  co_return co_await write(config, std::move(request));
}

awaitable<TableResult<void>> delete_entity(TableConfig config, std::string partition_key, std::string row_key,
                                           std::string etag) {
  auto request = entity_request(config, "DELETE", partition_key, row_key);
  // The service demands If-Match on a delete; "*" stands for any version.
  if (request) request->headers.emplace_back("If-Match", std::move(etag));
  co_return co_await write(config, std::move(request));
}

awaitable<TableResult<QueryPage>> query_entities(TableConfig config, std::string filter, unsigned top,
                                                 Continuation from) {
  auto request = table_request(config, "GET", query_path(config.table));
  if (!request) co_return request_fault(std::move(request.error()));
  add_query(*request, "$filter", filter);
  add_query(*request, "$top", std::to_string(top));
  // `from` is empty for the first page and the previous page's `next` after that; its names are
  // already those of query parameters.
  for (const auto& [name, value] : from) add_query(*request, name, value);

  auto answer = co_await send_judged(config, std::move(*request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  QueryPage page;
  // Pairs each answer header with the parameter that hands it back. With neither header `next`
  // stays empty and the listing is complete; a page without entities can still have a `next`, so
  // loops must go by that.
  static constexpr std::pair<std::string_view, std::string_view> kContinuation[] = {
      {"x-ms-continuation-NextPartitionKey", "NextPartitionKey"},
      {"x-ms-continuation-NextRowKey", "NextRowKey"},
  };
  for (const auto& [header, parameter] : kContinuation) {
    const std::string* value = answer->header(header);
    if (value == nullptr) continue;
    // Checked before it is kept for the next request. A bad value fails the whole page as
    // Unreadable, with the 2xx status kept in the fault.
    if (!is_header_value(*value)) co_return unreadable(Error(fmt::format("{} is not visible ASCII", header)), answer->status);
    page.next.emplace_back(std::string(parameter), *value);
  }
  auto entities = page_entities(answer->body);
  if (!entities) co_return unreadable(std::move(entities.error()), answer->status);
  page.entities = std::move(*entities);
  // Moved only after page_entities has parsed it; earlier there would be nothing left to read.
  page.body = std::move(answer->body);
  co_return page;
}

}  // namespace tandor::relay::storage
