/*
 * Turns JSON values already held in memory into roster and profile structs. The `FieldRead`
 * functions each return a callback that keeps a reference to its target, and a `RecordReader` runs
 * those callbacks on the members it finds. Errors pass up unchanged from profile to slot list to
 * roster.
 */
#include "signal/src/message/held_value.hpp"

#include <memory>

#include "common/json/typed.hpp"

namespace tandor::signal::message {
namespace {

// The target must outlive the returned callback. A value without text clears the pointer.
json::FieldRead into_avatar(std::shared_ptr<const std::string>& target) {
  return [&target](const json::Value& value) -> json::Parsed<void> {
    auto text = json::to_optional_text(value);
    if (!text) return std::unexpected(text.error());
    if (*text) {
      target = std::make_shared<const std::string>(std::move(**text));
    } else {
      target.reset();
    }
    return {};
  };
}

json::FieldRead into_slots(std::vector<std::optional<WatchProfile>>& target) {
  return [&target](const json::Value& value) -> json::Parsed<void> {
    if (!value.is_array()) return std::unexpected(json::error_at(value, json::invalid_type(value, "a sequence")));
    std::vector<std::optional<WatchProfile>> slots;
    slots.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array()) {
      if (element.is_null()) {
        // A null keeps its place as an empty slot, so positions survive: [null, {"name": "A"}]
        // gives two slots, the first empty.
        slots.emplace_back(std::nullopt);
        continue;
      }
      auto profile = read_watch_profile(element);
      if (!profile) return std::unexpected(profile.error());
      slots.emplace_back(std::move(*profile));
    }
    // Assigned only once all elements were read; one bad profile refuses the list and leaves the
    // target as it was.
    target = std::move(slots);
    return {};
  };
}

}  // namespace

json::Parsed<json::Value> buffer_json_value(json::Reader& reader) {
  return reader.read_value();
}

json::Parsed<WatchRoster> read_watch_roster(const json::Value& value) {
  WatchRoster roster;
  auto read = json::RecordReader("struct WatchRoster")
                  .required("others", into_slots(roster.others))
                  .required("can_share_profile", json::into(roster.can_share_profile))
                  .required("sharing_profile", json::into(roster.sharing_profile))
                  .read(value);
  if (!read) return std::unexpected(read.error());
  return roster;
}

json::Parsed<WatchProfile> read_watch_profile(const json::Value& value) {
  WatchProfile profile;
  // Without an "avatar" member the pointer stays as constructed, while a missing "name" fails the
  // read.
  auto read = json::RecordReader("struct WatchProfile")
                  .required("name", json::into(profile.name))
                  .optional("avatar", into_avatar(profile.avatar))
                  .read(value);
  if (!read) return std::unexpected(read.error());
  return profile;
}

json::FieldRead into(WatchRoster& target) {
  return [&target](const json::Value& value) -> json::Parsed<void> {
    auto roster = read_watch_roster(value);
    if (!roster) return std::unexpected(roster.error());
    // The roster is built aside and moved in whole, so a failed read leaves the message's roster
    // untouched.
    target = std::move(*roster);
    return {};
  };
}

}  // namespace tandor::signal::message
