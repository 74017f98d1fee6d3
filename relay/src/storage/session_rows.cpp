/*
 * Converts sign-in sessions to and from JSON entities and moves them through the table client, one
 * request per operation. TableSessions only forwards to the free coroutines, which add the fixed
 * partition, await the client and turn its TableError into the store's own texts. A missing row is
 * not a failure: a lookup answers with an empty optional and a delete reports success.
 */
#include "relay/src/storage/session_rows.hpp"

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/typed.hpp"
#include "common/json/writer.hpp"

namespace tandor::relay::storage {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kUnreachable = "could not reach table storage";
// Has to match the number of columns declared on the reader in parse_session_row, since the array
// form is measured against it.
constexpr std::size_t kSessionRowColumns = 4;

// The store's texts over the table fault that caused them; a request that could not be built keeps
// its own text (the key's base64 fault is reported as it is).
Error session_error(TableError fault, std::string_view rejected) {
  switch (fault.fault) {
    case TableFault::Request:
      return std::move(fault.error);
    case TableFault::Unreachable:
      return Error(std::string(kUnreachable)).caused_by(fault.error);
    case TableFault::Unreadable:
      return Error("table storage returned an unreadable session row").caused_by(fault.error);
    // Rejected, NotFound, Conflict and PreconditionFailed end here, so a 404 on a save reads
    // "table storage rejected the session write" with the status error as its cause.
    default:
      return Error(std::string(rejected)).caused_by(fault.error);
  }
}

}  // namespace

std::string session_row_json(std::string_view row_key, const auth::SessionRow& row) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("PartitionKey").string(kSessionPartition);
  writer.key("RowKey").string(row_key);
  writer.key("Id").string(row.identity.id);
  writer.key("Name").string(row.identity.name);
  writer.key("AvatarUrl");
  if (row.identity.avatar_url) {
    writer.string(*row.identity.avatar_url);
  } else {
    writer.null();
  }
  writer.key("CreatedAt").string(row.created_at);
  writer.end_object();
  return out;
}

json::Parsed<auth::SessionRow> parse_session_row(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error());
  auth::SessionRow row;
  // json::into ties each column to a field of `row`, so reading fills it in place; `row` is
  // returned only after the whole read succeeded.
  const auto reader = json::RecordReader("struct SessionRow")
                          .required("Id", json::into(row.identity.id))
                          .required("Name", json::into(row.identity.name))
                          .optional("AvatarUrl", json::into(row.identity.avatar_url))
                          .required("CreatedAt", json::into(row.created_at));
  if (value->is_array()) {
    // The array form lists every column, the optional one included: a short array is a wrong
    // length, a fifth element is text after the record.
    const auto& elements = value->as_array();
    // Both length checks run before the read. Three elements fail as a wrong length at the array's
    // own position, while five fail at elements[4], the first one too many.
    if (elements.size() < kSessionRowColumns) {
      return std::unexpected(json::ParseError::at(
          json::invalid_length(elements.size(), "struct SessionRow with " + json::element_count(kSessionRowColumns)),
          value->position()));
    }
    if (elements.size() > kSessionRowColumns) {
      return std::unexpected(json::ParseError::at("trailing characters", elements[kSessionRowColumns].position()));
    }
  }
  if (auto read = reader.read(*value); !read) return std::unexpected(read.error());
  return row;
}

awaitable<Result<std::optional<auth::SessionRow>>> lookup_session_row(TableConfig config, std::string row_key) {
  std::string partition(kSessionPartition);
  auto reading = get_entity(config, std::move(partition), std::move(row_key));
  auto entity = co_await std::move(reading);
  if (!entity) co_return fail(session_error(std::move(entity.error()), "table storage rejected the session read"));
  // Two layers: the outer result fails on a fault, while an empty optional inside it is how
  // get_entity reports a 404.
  if (!entity->has_value()) co_return std::optional<auth::SessionRow>();
  auto row = parse_session_row((*entity)->body);
  if (!row) co_return fail(Error("table storage returned an unreadable session row").caused_by(row.error().to_error()));
  co_return std::optional<auth::SessionRow>(std::move(*row));
}

awaitable<Status> save_session_row(TableConfig config, std::string row_key, auth::SessionRow row) {
  // Built before row_key is moved into the call below, because the key goes both into the body as
  // RowKey and into the request path.
  std::string body = session_row_json(row_key, row);
  std::string partition(kSessionPartition);
  auto writing = upsert_entity(config, std::move(partition), std::move(row_key), std::move(body));
  auto written = co_await std::move(writing);
  if (!written) co_return fail(session_error(std::move(written.error()), "table storage rejected the session write"));
  co_return Status{};
}

awaitable<Status> delete_session_row(TableConfig config, std::string row_key) {
  std::string partition(kSessionPartition);
  // Sent as If-Match, "*" accepts whichever version is stored, so a concurrent save does not make
  // the delete fail.
  std::string any_version = "*";
  auto deleting = delete_entity(config, std::move(partition), std::move(row_key), std::move(any_version));
  auto deleted = co_await std::move(deleting);
  // Letting NotFound through makes the delete repeatable: a second call for the same key also
  // succeeds.
  if (!deleted && deleted.error().fault != TableFault::NotFound) {
    co_return fail(session_error(std::move(deleted.error()), "table storage rejected the session delete"));
  }
  co_return Status{};
}

awaitable<Result<std::optional<auth::SessionRow>>> TableSessions::find_row(std::string row_key) {
  // config_ is copied into the callee's by-value parameter, so the running request reads its own
  // copy and not this object's member.
  co_return co_await lookup_session_row(config_, std::move(row_key));
}

awaitable<Status> TableSessions::delete_row(std::string row_key) {
  co_return co_await delete_session_row(config_, std::move(row_key));
}

awaitable<Status> TableSessions::save_row(std::string row_key, auth::SessionRow row) {
  co_return co_await save_session_row(config_, std::move(row_key), std::move(row));
}

}  // namespace tandor::relay::storage
