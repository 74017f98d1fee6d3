/*
 * Reads and writes friendships and profiles, in the table when the store has one and otherwise in
 * locked memory. Friend operations check their id or key first, so both modes refuse the same
 * input. Table reads pass through one helper that insists on a usable ETag and a JSON body, after
 * which the record is parsed out of the entity's "Data" text. A friendship write takes the ETag
 * its caller got from an earlier read and reports a lost race as an outcome. Profiles are also
 * cached in memory to spare repeated table writes.
 */
#include "relay/src/friends/social_store.hpp"

#include <algorithm>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace tandor::relay::friends {
namespace {

// The text of the entity's "Data" property.
Result<std::string> social_data(const json::Value& entity) {
  // The record is JSON text inside a JSON string, so callers parse a second time. An entity that
  // is not an object is treated like one without the property.
  const json::Value* data = entity.is_object() ? entity.find("Data") : nullptr;
  if (data == nullptr || !data->is_string()) return fail("table entity has no social data");
  return data->as_string();
}

SocialError invalid_account_id() { return SocialError::invalid_request(kInvalidAccountId); }

}  // namespace

bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // The cast gives bytes above 127 the same value whether char is signed or not. An empty value
    // passes.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

bool count_in_window(RateWindows& windows, const std::string& id, Clock::MonotonicTime now, std::uint32_t budget) {
  // Must run before the lookup: it removes this account's own finished window and frees places for
  // others. With a budget of 60 and a start at 0 s, the 61st request at 59 s is refused, but at 60
  // s the entry is gone and counting restarts at 1.
  std::erase_if(windows, [&](const auto& entry) { return now - entry.second.start >= kWindowLength; });
  auto window = windows.find(id);
  if (window == windows.end()) {
    // A full map turns away a new account rather than dropping a live window, which would give its
    // owner a fresh budget. Accounts that already have a window are unaffected.
    if (windows.size() >= kWindowCapacity) return false;
    window = windows.emplace(id, RateWindow{.start = now, .count = 0}).first;
  }
  if (window->second.count >= budget) return false;
  ++window->second.count;
  return true;
}

boost::asio::awaitable<SocialMemoryGuard> SharedSocialMemory::lock() {
  co_return SocialMemoryGuard(co_await mutex_.lock(), memory_);
}

boost::asio::awaitable<Result<std::optional<EntityRead>>> read_etag(std::shared_ptr<FriendshipTable> table,
                                                                    std::string partition_key, std::string row_key) {
  auto answer = co_await table->read_entity(std::move(partition_key), std::move(row_key));
  if (!answer) {
    // A missing entity is a successful read of nothing; other table failures stay errors.
    if (answer.error().kind == TableErrorKind::NotFound) co_return std::nullopt;
    co_return fail(std::move(answer.error().error));
  }
  if (!answer->etag) co_return fail("table response has no ETag");
  // A friendship's ETag goes back to the table as If-Match, so a value with line breaks or other
  // bytes unfit for a header stops here.
  if (!is_header_text(*answer->etag)) co_return fail("table response has an ETag that is not visible ASCII");
  auto value = json::parse(answer->body);
  if (!value) co_return fail(value.error().to_error().context("table entity is not valid JSON"));
  co_return EntityRead{.etag = std::move(*answer->etag), .value = std::move(*value)};
}

Result<Relationship> parse_social_entity(const json::Value& entity) {
  auto data = social_data(entity);
  if (!data) return fail(std::move(data.error()));
  auto relationship = parse_relationship(*data);
  if (!relationship) return fail(Error("invalid social entity").caused_by(relationship.error().to_error()));
  return std::move(*relationship);
}

std::string friendship_entity_json(const std::string& row_key, const Relationship& relationship) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("PartitionKey").string(kFriendshipPartition);
  out.key("RowKey").string(row_key);
  // Both ids are repeated outside "Data" as properties of their own, where a table filter can name
  // them; inside "Data" they are just part of a string.
  out.key("SenderId").string(relationship.sender.id);
  out.key("RecipientId").string(relationship.recipient.id);
  out.key("Data").string(relationship_json(relationship));
  out.end_object();
  return text;
}

std::string profile_entity_json(const Identity& identity) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("PartitionKey").string(kProfilePartition);
  out.key("RowKey").string(identity.id);
  out.key("Data").string(identity_json(identity));
  out.end_object();
  return text;
}

boost::asio::awaitable<SocialResult<std::optional<FriendshipRecord>>> read_friendship(SocialStore store,
                                                                                      std::string row_key) {
  if (!is_valid_pair_row_key(row_key)) co_return std::unexpected(invalid_account_id());
  if (!store.table) {
    auto memory = co_await store.memory->lock();
    auto stored = memory->relationships.find(row_key);
    if (stored == memory->relationships.end()) co_return std::nullopt;
    // Version 3 is handed out as "3", the text that a later write must present.
    co_return FriendshipRecord{.relationship = stored->second.relationship,
                               .etag = std::to_string(stored->second.version)};
  }
  auto entity = co_await read_etag(store.table, kFriendshipPartition, std::move(row_key));
  if (!entity) co_return std::unexpected(SocialError::storage(std::move(entity.error())));
  if (!entity->has_value()) co_return std::nullopt;
  auto relationship = parse_social_entity((*entity)->value);
  if (!relationship) co_return std::unexpected(SocialError::storage(std::move(relationship.error())));
  co_return FriendshipRecord{.relationship = std::move(*relationship), .etag = std::move((*entity)->etag)};
}

boost::asio::awaitable<SocialResult<WriteOutcome>> write_friendship(SocialStore store, std::string row_key,
                                                                    Relationship relationship,
                                                                    std::optional<std::string> held_etag) {
  if (!is_valid_pair_row_key(row_key)) co_return std::unexpected(invalid_account_id());
  if (!store.table) {
    auto memory = co_await store.memory->lock();
    auto stored = memory->relationships.find(row_key);
    if (stored != memory->relationships.end()) {
      // Creating over an existing record and replacing an outdated version both lose. If two
      // writers hold "3", the first raises the version to 4 and the second no longer matches.
      if (!held_etag || *held_etag != std::to_string(stored->second.version)) {
        co_return WriteOutcome::ConcurrencyFailure;
      }
      stored->second.relationship = std::move(relationship);
      ++stored->second.version;
      co_return WriteOutcome::Written;
    }
    // Without a record there is no version that a held ETag could name.
    if (held_etag) co_return WriteOutcome::ConcurrencyFailure;
    // Checked for new pairs only, so existing relationships can still change when the store is
    // full.
    if (memory->relationships.size() >= kRelationshipCapacity) co_return std::unexpected(SocialError::limit());
    memory->relationships.emplace(std::move(row_key),
                                  StoredRelationship{.relationship = std::move(relationship), .version = 1});
    co_return WriteOutcome::Written;
  }

  // Built before row_key is moved into the replace call. An insert passes no separate key, because
  // the body carries both keys.
  std::string body = friendship_entity_json(row_key, relationship);
  TableResult<void> written;
  if (held_etag) {
    written = co_await store.table->replace_entity(kFriendshipPartition, std::move(row_key), std::move(body),
                                                   std::move(*held_etag));
  } else {
    written = co_await store.table->insert_entity(std::move(body));
  }
  if (written) co_return WriteOutcome::Written;
  // Covers both branches above: the insert found an existing entity, or the replace found another
  // ETag.
  if (written.error().kind == TableErrorKind::Conflict) co_return WriteOutcome::ConcurrencyFailure;
  co_return std::unexpected(SocialError::storage(std::move(written.error().error)));
}

boost::asio::awaitable<SocialResult<Identity>> read_profile(SocialStore store, std::string account_id) {
  if (!is_valid_account_id(account_id)) co_return std::unexpected(invalid_account_id());
  if (!store.table) {
    auto memory = co_await store.memory->lock();
    auto profile = memory->profiles.find(account_id);
    if (profile == memory->profiles.end()) co_return std::unexpected(SocialError::not_found());
    co_return profile->second;
  }
  // Table mode reads the entity itself and does not consult the cached profiles.
  auto entity = co_await read_etag(store.table, kProfilePartition, std::move(account_id));
  if (!entity) co_return std::unexpected(SocialError::storage(std::move(entity.error())));
  if (!entity->has_value()) co_return std::unexpected(SocialError::not_found());
  auto data = social_data((*entity)->value);
  if (!data) co_return std::unexpected(SocialError::storage(std::move(data.error())));
  auto identity = parse_identity(*data);
  if (!identity) {
    co_return std::unexpected(
        SocialError::storage(Error("invalid social entity").caused_by(identity.error().to_error())));
  }
  co_return std::move(*identity);
}

boost::asio::awaitable<SocialResult<void>> save_profile(SocialStore store, Identity caller) {
  if (!is_valid_account_id(caller.id)) co_return std::unexpected(invalid_account_id());
  {
    // The inner block releases the lock before the table request below; holding it there would
    // stall other users of the memory for the whole round trip.
    auto memory = co_await store.memory->lock();
    auto cached = memory->profiles.find(caller.id);
    if (cached != memory->profiles.end() && cached->second.name == caller.name &&
        cached->second.avatar_url == caller.avatar_url) {
      co_return SocialResult<void>{};
    }
  }
  if (store.table) {
    std::string body = profile_entity_json(caller);
    auto written = co_await store.table->put_entity(kProfilePartition, caller.id, std::move(body));
    // Returning before the cache is updated matters: a cached but unwritten profile would make the
    // next call skip the write.
    if (!written) co_return std::unexpected(SocialError::storage(std::move(written.error().error)));
  }
  auto memory = co_await store.memory->lock();
  auto& profiles = memory->profiles;
  // Checked under the newly taken lock, since the map may have changed during the table request.
  // An account already present needs no new place.
  if (profiles.size() >= kProfileCapacity && !profiles.contains(caller.id)) {
    if (!store.table) co_return std::unexpected(SocialError::limit());
    // Only a cache in table mode: the dropped account's next request writes its profile again.
    profiles.erase(profiles.begin());
  }
  // Copied first, so the key does not refer into the object that is moved in the same call.
  std::string id = caller.id;
  profiles.insert_or_assign(std::move(id), std::move(caller));
  co_return SocialResult<void>{};
}

}  // namespace tandor::relay::friends
