/*
 * Converts the friends records to compact JSON and back, checks account ids, and makes pair keys
 * and revisions. Writing shares one identity writer, so an Identity looks the same alone or inside
 * a Relationship. Reading goes from text to a json::Value and then through a field-by-field reader
 * that fills a local record, which is handed out only when the whole read succeeded. State names
 * are translated both ways through one array indexed by the enum.
 */
#include "relay/src/friends/records.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/typed.hpp"
#include "common/json/writer.hpp"
#include "common/random.hpp"

namespace tandor::relay::friends {
namespace {

// Indexed by the enum's numeric value in both directions, so the order must match
// RelationshipState: "declined" sits at index 2 and Declined is 2. A new state needs its name at
// the same position; a reordered name would change the meaning of stored records.
constexpr std::array<std::string_view, 5> kStateNames = {"pending", "accepted", "declined", "cancelled", "removed"};

void write_identity(json::Writer& out, const Identity& identity) {
  out.begin_object().key("id").string(identity.id).key("name").string(identity.name).key("avatar_url");
  if (identity.avatar_url) {
    out.string(*identity.avatar_url);
  } else {
    out.null();
  }
  out.end_object();
}

// The returned reader keeps a reference to the target, which must therefore outlive it. The target
// is assigned after the nested read succeeds, so a failure leaves it as it was.
json::FieldRead into_identity(Identity& target) {
  return [&target](const json::Value& value) -> json::Parsed<void> {
    auto read = read_identity(value);
    if (!read) return std::unexpected(read.error());
    target = std::move(*read);
    return {};
  };
}

std::optional<RelationshipState> state_named(std::string_view name) {
  auto found = std::find(kStateNames.begin(), kStateNames.end(), name);
  if (found == kStateNames.end()) return std::nullopt;
  return static_cast<RelationshipState>(found - kStateNames.begin());
}

// The state's name as a string, or an object whose one member is that name with the value null.
json::Parsed<RelationshipState> read_state(const json::Value& value) {
  auto name = json::unit_variant_name(value, "enum RelationshipState",
                                      [](std::string_view known) { return state_named(known).has_value(); });
  if (!name) return std::unexpected(name.error());
  if (auto state = state_named(*name)) return *state;
  return std::unexpected(json::error_at(value, json::unknown_variant(*name, kStateNames)));
}

json::FieldRead into_state(RelationshipState& target) {
  return [&target](const json::Value& value) -> json::Parsed<void> {
    auto read = read_state(value);
    if (!read) return std::unexpected(read.error());
    target = *read;
    return {};
  };
}

template <class T>
json::Parsed<T> parse_whole(std::string_view text, json::Parsed<T> (*read)(const json::Value&)) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read(*value);
}

}  // namespace

// Indexes without a bounds check, so the value must be one of the five enumerators.
std::string_view state_name(RelationshipState state) { return kStateNames[static_cast<std::size_t>(state)]; }

bool is_active(RelationshipState state) {
  return state == RelationshipState::Pending || state == RelationshipState::Accepted;
}

bool is_valid_account_id(std::string_view id) {
  // Refuses "0" as well as "007", which leaves one spelling per account. The empty test comes
  // first because front() needs a character.
  if (id.empty() || id.front() == '0') return false;
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::uint64_t number = 0;
  // Digits alone can still be too large: 18446744073709551615 parses, while 18446744073709551616
  // gives result_out_of_range and is refused.
  auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  return error == std::errc() && end == id.data() + id.size();
}

std::string pair_row_key(std::string_view a, std::string_view b) {
  // Compares text, not numbers: ids 9 and 10 give "10-9", because '1' sorts before '9'. The swap
  // exchanges the local views, not the caller's strings.
  if (b < a) std::swap(a, b);
  std::string key;
  key.reserve(a.size() + 1 + b.size());
  key.append(a).append("-").append(b);
  return key;
}

bool is_valid_pair_row_key(std::string_view key) {
  // Ids are digits only, so the one "-" is the separator.
  const auto dash = key.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view a = key.substr(0, dash), b = key.substr(dash + 1);
  // A second "-" would fail the digit test of b. The strict a < b refuses "9-10", whose order is
  // wrong, and "9-9", an account paired with itself.
  return is_valid_account_id(a) && is_valid_account_id(b) && a < b;
}

std::string new_revision() {
  std::array<unsigned char, 16> bits{};
  random::fill_bytes(bits.data(), bits.size());
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string revision;
  revision.reserve(32);
  for (unsigned char byte : bits) {
    // High half first: byte 0xa7 becomes "a7", so 16 bytes fill the 32 reserved characters.
    revision += kHex[byte >> 4];
    revision += kHex[byte & 0x0f];
  }
  return revision;
}

std::string identity_json(const Identity& identity) {
  std::string text;
  json::Writer out(text);
  write_identity(out, identity);
  return text;
}

std::string relationship_json(const Relationship& relationship) {
  std::string text;
  json::Writer out(text);
  out.begin_object().key("sender");
  write_identity(out, relationship.sender);
  out.key("recipient");
  write_identity(out, relationship.recipient);
  out.key("revision").string(relationship.revision).key("state").string(state_name(relationship.state));
  out.end_object();
  return text;
}

json::Parsed<Identity> read_identity(const json::Value& value) {
  Identity identity;
  auto read = json::RecordReader("struct Identity")
                  .required("id", json::into(identity.id))
                  .required("name", json::into(identity.name))
                  .optional("avatar_url", json::into(identity.avatar_url))
                  .read(value);
  if (!read) return std::unexpected(read.error());
  return identity;
}

json::Parsed<Relationship> read_relationship(const json::Value& value) {
  Relationship relationship;
  auto read = json::RecordReader("struct Relationship")
                  .required("sender", into_identity(relationship.sender))
                  .required("recipient", into_identity(relationship.recipient))
                  .required("revision", json::into(relationship.revision))
                  .required("state", into_state(relationship.state))
                  .read(value);
  if (!read) return std::unexpected(read.error());
  return relationship;
}

json::Parsed<Identity> parse_identity(std::string_view text) { return parse_whole(text, read_identity); }

json::Parsed<Relationship> parse_relationship(std::string_view text) { return parse_whole(text, read_relationship); }

}  // namespace tandor::relay::friends
