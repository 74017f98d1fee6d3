/*
 * Turns the preferences into JSON text and back. Writing goes through the record in a fixed order
 * and puts the effective quality and frame rate in the text, not the raw ones. Reading binds the
 * known fields to places in a fresh record and then runs the shared record reader over the parsed
 * value; an error in a nested friend, account or locale is passed up, so the caller gets a
 * complete record or none. Storing the signed-in lists changes only that account's entry in
 * memory, and writing it out is a separate step.
 */
#include "tray/src/session/preferences.hpp"

#include <algorithm>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/typed.hpp"
#include "common/json/writer.hpp"
#include "tray/src/session/json_object.hpp"

namespace tandor::tray {
namespace {

using json::Parsed;
using json::Value;

void write_friend_list(json::Writer& out, std::string_view key, const std::vector<Friend>& list) {
  out.key(key).begin_array();
  for (const Friend& f : list) {
    out.begin_object().key("id").string(f.id).key("name").string(f.name).key("avatar_url");
    if (f.avatar_url) {
      out.string(*f.avatar_url);
    } else {
      out.null();
    }
    out.end_object();
  }
  out.end_array();
}

void write_text_list(json::Writer& out, std::string_view key, const std::vector<std::string>& list) {
  out.key(key).begin_array();
  for (const std::string& text : list) out.string(text);
  out.end_array();
}

void write_locale(json::Writer& out, std::optional<Language> locale) {
  // An unset locale is written as English, so the difference between unset and English is lost in
  // the text.
  out.key("locale").string(language_preference_text(locale.value_or(Language::English)));
}

void write_account(json::Writer& out, const AccountFriends& account) {
  out.begin_object();
  write_friend_list(out, "friends", account.friends);
  write_friend_list(out, "suggestions", account.suggestions);
  write_text_list(out, "muted_stream_alert_friend_ids", account.muted_stream_alert_friend_ids);
  // The key is left out when no order is set, while an order that is set but empty is written as
  // an empty list. Reading keeps the two apart in the same way.
  if (account.custom_friend_order) write_text_list(out, "custom_friend_order", *account.custom_friend_order);
  out.end_object();
}

Parsed<Friend> read_one_friend(const Value& value) {
  Friend f;
  auto reader = json::RecordReader("struct Friend");
  reader.required("id", json::into(f.id))
      .required("name", json::into(f.name))
      .optional("avatar_url", json::into(f.avatar_url));
  // The reader was given references to the fields of `f`, so they are filled only by this call.
  auto read = read_object_record(reader, value, "struct Friend");
  if (!read) return std::unexpected(read.error());
  return f;
}

// Returns a closure that runs later, when the record reader meets the field; `target` is held by
// reference and must still exist then.
json::FieldRead read_friend(std::vector<Friend>& target) {
  return [&target](const Value& value) -> Parsed<void> {
    if (!value.is_array()) return std::unexpected(json::error_at(value, json::invalid_type(value, "a sequence")));
    // The list is replaced, not added to. After a bad element it holds the ones read before it,
    // and the callers then drop the whole record.
    target.clear();
    for (const Value& element : value.as_array()) {
      auto f = read_one_friend(element);
      if (!f) return std::unexpected(f.error());
      target.push_back(std::move(*f));
    }
    return {};
  };
}

// A field whose null means absent; any other value goes through `convert`.
template <class T, class Convert>
json::FieldRead nullable(std::optional<T>& target, Convert convert) {
  // `target` is held by reference because the result goes there, while `convert` is copied because
  // the closure outlives this call.
  return [&target, convert](const Value& value) -> Parsed<void> {
    if (value.is_null()) {
      target.reset();
      return {};
    }
    auto converted = convert(value);
    if (!converted) return std::unexpected(converted.error());
    target = std::move(*converted);
    return {};
  };
}

Parsed<Language> to_language(const Value& value) {
  auto text = json::to_text(value);
  if (!text) return std::unexpected(text.error());
  // Text that names no language is an error, not a fall back to English.
  if (auto language = language_from_preference_text(*text)) return *language;
  static constexpr std::string_view kNames[] = {"en", "pt-BR"};
  return std::unexpected(json::error_at(value, json::unknown_variant(*text, kNames)));
}

// The four fields are all optional, so an empty object is a valid account whose fields keep their
// defaults.
Parsed<AccountFriends> read_one_account(const Value& value) {
  AccountFriends account;
  auto reader = json::RecordReader("struct AccountFriends");
  reader.optional("friends", read_friend(account.friends))
      .optional("suggestions", read_friend(account.suggestions))
      .optional("muted_stream_alert_friend_ids", json::into(account.muted_stream_alert_friend_ids))
      .optional("custom_friend_order", nullable(account.custom_friend_order, json::to_text_list));
  auto read = read_object_record(reader, value, "struct AccountFriends");
  if (!read) return std::unexpected(read.error());
  return account;
}

// An account id given twice keeps the later record.
json::FieldRead read_account_friends(std::map<std::string, AccountFriends>& target) {
  return [&target](const Value& value) -> Parsed<void> {
    if (!value.is_object()) return std::unexpected(json::error_at(value, json::invalid_type(value, "a map")));
    target.clear();
    for (const json::Member& member : value.as_object()) {
      auto account = read_one_account(member.value);
      if (!account) return std::unexpected(account.error());
      target.insert_or_assign(member.key, std::move(*account));
    }
    return {};
  };
}

}  // namespace

// Caps at 3, so a stored 7 counts as 3 and a 2 stays 2. The record itself is not changed.
std::uint64_t effective_quality(const Preferences& preferences) { return std::min<std::uint64_t>(preferences.quality, 3); }

std::uint32_t effective_fps(const Preferences& preferences) {
  // An empty optional equals neither number, so it is not dereferenced and gives 60, as does an
  // unsupported value such as 144.
  if (preferences.fps == 60u || preferences.fps == 120u) return *preferences.fps;
  return 60;
}

std::string write_preferences(const Preferences& preferences) {
  std::string text;
  json::Writer out(text, json::Layout::Pretty);
  out.begin_object();
  out.key("quality").unsigned_integer(effective_quality(preferences));
  out.key("fps").unsigned_integer(effective_fps(preferences));
  write_text_list(out, "own_codes", preferences.own_codes);
  write_friend_list(out, "friends", preferences.friends);
  out.key("friend_accounts").begin_object();
  // The map is ordered by id, so equal preferences give the same text.
  for (const auto& [id, account] : preferences.friend_accounts) {
    out.key(id);
    write_account(out, account);
  }
  out.end_object();
  out.key("audio_haptics").boolean(preferences.audio_haptics);
  write_locale(out, preferences.locale);
  out.end_object();
  return text;
}

Result<Preferences> read_preferences(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error().to_error());
  Preferences preferences;
  auto reader = json::RecordReader("struct Preferences");
  // Fields missing from the text keep the defaults of a new `Preferences`. Quality and fps are
  // stored as read, without the limits, so users of the record need the effective values.
  reader.optional("quality", json::into(preferences.quality))
      .optional("fps", nullable(preferences.fps, json::to_u32))
      .optional("own_codes", json::into(preferences.own_codes))
      .optional("friends", read_friend(preferences.friends))
      .optional("friend_accounts", read_account_friends(preferences.friend_accounts))
      .optional("audio_haptics", json::into(preferences.audio_haptics))
      .optional("locale", nullable(preferences.locale, to_language));
  auto read = read_object_record(reader, *value, "struct Preferences");
  if (!read) return fail(read.error().to_error());
  return preferences;
}

void store_signed_in_lists(Preferences& preferences, const SignedInLists& lists) {
  // Creates the entry on the account's first use. An existing entry keeps its
  // `custom_friend_order`, which is not among the lists replaced below.
  AccountFriends& account = preferences.friend_accounts[lists.account_id];
  account.friends = lists.friends;
  account.suggestions = lists.people_seen;
  // std::set orders by bytes, shorter first on a common prefix.
  account.muted_stream_alert_friend_ids.assign(lists.muted_stream_alert_friend_ids.begin(),
                                               lists.muted_stream_alert_friend_ids.end());
}

}  // namespace tandor::tray
