#pragma once
// The friends graph's records: one Relationship per pair of accounts, keyed by the pair, and the
// JSON forms in which they are stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/parse_error.hpp"
#include "common/json/value.hpp"
#include "relay/src/auth/identity.hpp"

namespace tandor::relay::friends {

using auth::Identity;

// Pending and accepted are active; the others are history that a new request may reopen.
enum class RelationshipState : std::uint8_t { Pending, Accepted, Declined, Cancelled, Removed };

struct Relationship {
  Identity sender{};       // as it was when the request was sent
  Identity recipient{};    // refreshed when the recipient answers
  std::string revision{};  // names the current request; kept by every change but a new request
  RelationshipState state = RelationshipState::Pending;
  friend bool operator==(const Relationship&, const Relationship&) = default;
};

std::string_view state_name(RelationshipState state);
bool is_active(RelationshipState state);

// The canonical decimal form of a non-zero unsigned 64-bit number: no sign, no leading zeros.
// Every id that reaches a table key or a query filter has passed this, so outside text can never
// change a storage request.
bool is_valid_account_id(std::string_view id);

// The two ids joined by "-", the byte-wise smaller first: the same key whoever acts.
std::string pair_row_key(std::string_view a, std::string_view b);

// Whether `key` is the pair row key of two valid, different account ids.
bool is_valid_pair_row_key(std::string_view key);

// 128 bits from the CSPRNG as 32 lowercase hex digits.
std::string new_revision();

// Compact JSON: {"id":…,"name":…,"avatar_url":…|null}.
std::string identity_json(const Identity& identity);
// Compact JSON: {"sender":{…},"recipient":{…},"revision":"…","state":"…"}.
std::string relationship_json(const Relationship& relationship);

// The object form (unknown keys skipped, a key twice refused) or the array form of each record.
json::Parsed<Identity> read_identity(const json::Value& value);
json::Parsed<Relationship> read_relationship(const json::Value& value);

// One whole JSON text, nothing but white space after it.
json::Parsed<Identity> parse_identity(std::string_view text);
json::Parsed<Relationship> parse_relationship(std::string_view text);

}  // namespace tandor::relay::friends
