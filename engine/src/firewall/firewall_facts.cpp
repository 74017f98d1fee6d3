/*
 * Turns the script's JSON text into typed records, all or nothing. Each public reader parses the
 * text on its own and then pulls out its keys through small typed getters, where an empty optional
 * means a key that is missing or has the wrong type. That emptiness travels upwards: one bad field
 * rejects its record, the record rejects its list, and the list rejects the whole result. No
 * default is ever put in place of a missing value.
 */
#include "engine/src/firewall/firewall_facts.hpp"

#include "common/json/reader.hpp"

namespace tandor::engine::firewall {
namespace {

using json::Value;

// Valid JSON whose top level is not an object, such as `[]`, is refused here, so the readers can
// look up keys straight away.
std::optional<Value> parse_whole(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// A missing key and a wrong type look the same to the caller: `"enabled": "true"` is as absent as
// no key at all. The pointer leads into `object` and must not outlive it.
const Value* member(const Value& object, std::string_view key, json::Kind kind) {
  const Value* found = object.find(key);
  return found != nullptr && found->kind() == kind ? found : nullptr;
}

// An empty optional is not the same as false, so callers test for presence before using the value.
std::optional<bool> flag(const Value& object, std::string_view key) {
  const Value* found = member(object, key, json::Kind::Bool);
  return found != nullptr ? std::optional<bool>(found->as_bool()) : std::nullopt;
}

std::optional<std::string> text(const Value& object, std::string_view key) {
  const Value* found = member(object, key, json::Kind::String);
  return found != nullptr ? std::optional<std::string>(found->as_string()) : std::nullopt;
}

// An empty array gives an empty list, which is a valid answer; a single element that is not a
// string rejects the whole list.
std::optional<std::vector<std::string>> texts(const Value& object, std::string_view key) {
  const Value* found = member(object, key, json::Kind::Array);
  if (found == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (const Value& element : found->as_array()) {
    if (!element.is_string()) return std::nullopt;
    names.push_back(element.as_string());
  }
  return names;
}

std::optional<ProfileFact> profile_fact(const Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = text(value, "name");
  auto enabled = flag(value, "enabled");
  auto block_all = flag(value, "blockAllInbound");
  auto outbound = flag(value, "outboundBlock");
  if (!name || !enabled || !block_all || !outbound) return std::nullopt;
  return ProfileFact{*name, *enabled, *block_all, *outbound};
}

// `action` and `protocol` may be any string at this point; only their type is checked.
std::optional<AppRuleFact> app_rule_fact(const Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto program = text(value, "program");
  auto enabled = flag(value, "enabled");
  auto action = text(value, "action");
  auto protocol = text(value, "protocol");
  auto profiles = texts(value, "profiles");
  auto restricted = flag(value, "restricted");
  if (!program || !enabled || !action || !protocol || !profiles || !restricted) return std::nullopt;
  return AppRuleFact{*program, *enabled, *action, *protocol, std::move(*profiles), *restricted};
}

// `read` turns one element into an optional T. The first element it rejects ends the reading, so a
// shortened list is never passed off as complete.
template <class T, class Read>
std::optional<std::vector<T>> records(const Value& object, std::string_view key, Read read) {
  const Value* found = member(object, key, json::Kind::Array);
  if (found == nullptr) return std::nullopt;
  std::vector<T> out;
  for (const Value& element : found->as_array()) {
    auto record = read(element);
    if (!record) return std::nullopt;
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

// The parameter is not called `text`, here or in the readers below, because that name would hide
// the text() getter.
std::optional<FirewallFacts> read_firewall_facts(std::string_view text_in) {
  auto object = parse_whole(text_in);
  if (!object) return std::nullopt;
  auto active = texts(*object, "activeProfiles");
  auto profiles = records<ProfileFact>(*object, "profiles", profile_fact);
  auto rules = records<AppRuleFact>(*object, "appRules", app_rule_fact);
  auto managed = flag(*object, "managedOrigin");
  if (!active || !profiles || !rules || !managed) return std::nullopt;
  return FirewallFacts{std::move(*active), std::move(*profiles), std::move(*rules), *managed};
}

// Has three outcomes: empty when the text is no marker, otherwise the flag's own value. Testing
// only for presence would take `false` for a cancellation.
std::optional<bool> read_cancelled_marker(std::string_view text_in) {
  auto object = parse_whole(text_in);
  if (!object) return std::nullopt;
  return flag(*object, "requesterCancelled");
}

// Empty for facts or a marker without an `error` string, so the same text can be offered to each
// reader in turn.
std::optional<std::string> read_script_error(std::string_view text_in) {
  auto object = parse_whole(text_in);
  if (!object) return std::nullopt;
  return text(*object, "error");
}

}  // namespace tandor::engine::firewall
