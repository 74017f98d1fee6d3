/*
 * Parses the relay's JSON reply into a snapshot, strictly for the fields it knows and leniently
 * for the rest. Control goes down from the snapshot to each entry and from there to the entry's
 * presence, whose fields lie in the same object as the id and name. The first error travels back
 * up with its place in the text, and the partly filled local values are dropped on the way.
 * Unknown members are skipped at both levels.
 */
#include "tray/src/presence/presence_reply.hpp"

#include "common/json/reader.hpp"
#include "common/json/typed.hpp"
#include "tray/src/session/json_object.hpp"

namespace tandor::tray::presence {
namespace {

using json::Member;
using json::Parsed;
using json::ParseError;
using json::Value;

// Works on the members the entry did not claim. With `state` "live" and `code` "AB" the result is
// Live{"AB"}; for the other states `code` is not looked at, so even a repeated one passes.
Parsed<Presence> read_presence(const std::vector<const Member*>& rest, const Value& object) {
  const Member* state = nullptr;
  // The loop runs to the end before the value is judged, so a repeated `state` is reported ahead
  // of an unknown one.
  for (const Member* m : rest) {
    if (m->key != "state") continue;
    if (state) return error_at_key(*m, json::duplicate_field("state"));
    state = m;
  }
  if (!state) return error_at_node(object, json::missing_field("state"));
  static constexpr std::string_view kStates[] = {"offline", "live", "full", "watching"};
  if (!state->value.is_string()) return error_at_node(state->value, json::invalid_type(state->value, "variant identifier"));
  const std::string& name = state->value.as_string();
  if (name == "offline") return Offline{};
  if (name == "full") return Full{};
  if (name == "watching") return Watching{};
  if (name != "live") return error_at_node(state->value, json::unknown_variant(name, kStates));
  const Member* code = nullptr;
  for (const Member* m : rest) {
    if (m->key != "code") continue;
    if (code) return error_at_key(*m, json::duplicate_field("code"));
    code = m;
  }
  if (!code) return error_at_node(object, json::missing_field("code"));
  auto text = json::to_text(code->value);
  if (!text) return std::unexpected(text.error());
  return Live{std::move(*text)};
}

Parsed<Entry> read_entry(const Value& value) {
  if (!value.is_object()) return error_at_node(value, json::invalid_type(value, "struct Entry"));
  Entry entry;
  bool has_id = false, has_name = false, has_avatar = false;
  // Points into the parsed object, which the caller keeps alive during the read. Members are held
  // back because `state` and `code` may come in either order.
  std::vector<const Member*> rest;
  for (const Member& m : value.as_object()) {
    if (m.key == "id") {
      if (has_id) return error_at_key(m, json::duplicate_field("id"));
      auto id = json::to_text(m.value);
      if (!id) return std::unexpected(id.error());
      entry.id = std::move(*id);
      has_id = true;
    } else if (m.key == "name" || m.key == "avatar_url") {
      // Presence of the key is tracked apart from the value, so a second `name` is refused even if
      // the first left the field empty.
      bool& seen = m.key == "name" ? has_name : has_avatar;
      if (seen) return error_at_key(m, json::duplicate_field(m.key));
      auto text = json::to_optional_text(m.value);
      if (!text) return std::unexpected(text.error());
      (m.key == "name" ? entry.name : entry.avatar_url) = std::move(*text);
      seen = true;
    } else {
      rest.push_back(&m);
    }
  }
  // Checked before the presence, so an entry lacking both `id` and `state` is reported for its id.
  if (!has_id) return error_at_node(value, json::missing_field("id"));
  auto presence = read_presence(rest, value);
  if (!presence) return std::unexpected(presence.error());
  entry.presence = std::move(*presence);
  return entry;
}

Parsed<Snapshot> read_snapshot(const Value& value) {
  if (!value.is_object()) return error_at_node(value, json::invalid_type(value, "struct Snapshot"));
  Snapshot snapshot;
  bool has_friends = false, has_revision = false;
  for (const Member& m : value.as_object()) {
    if (m.key == "friends") {
      if (has_friends) return error_at_key(m, json::duplicate_field("friends"));
      has_friends = true;
      if (!m.value.is_array()) return error_at_node(m.value, json::invalid_type(m.value, "a sequence"));
      for (const Value& element : m.value.as_array()) {
        auto entry = read_entry(element);
        if (!entry) return std::unexpected(entry.error());
        snapshot.friends.push_back(std::move(*entry));
      }
    } else if (m.key == "revision") {
      if (has_revision) return error_at_key(m, json::duplicate_field("revision"));
      has_revision = true;
      auto revision = json::to_optional_text(m.value);
      if (!revision) return std::unexpected(revision.error());
      snapshot.revision = std::move(*revision);
    }
  }
  // An empty `friends` array is a valid answer, while a reply without the key is an error;
  // `revision` may be missing.
  if (!has_friends) return error_at_node(value, json::missing_field("friends"));
  return snapshot;
}

}  // namespace

Result<Snapshot> read_presence_reply(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(value.error().to_error());
  auto snapshot = read_snapshot(*value);
  if (!snapshot) return fail(snapshot.error().to_error());
  return std::move(*snapshot);
}

}  // namespace tandor::tray::presence
