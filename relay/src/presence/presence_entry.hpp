#pragma once
// One account's presence as a caller sees it, and the revision that names a whole answer. The
// revision hashes the very bytes the answer carries, so a client holding it can be told "nothing
// changed" without being sent anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/writer.hpp"

namespace tandor::relay::presence {

enum class PresenceState : std::uint8_t { Offline, Live, Full, Watching };

std::string_view presence_state_name(PresenceState state);

struct PresenceEntry {
  std::string id{};                         // exactly as the caller listed it
  std::optional<std::string> name{};        // live or full only: the host's name when the room knows it
  std::optional<std::string> avatar_url{};  // live or full only
  PresenceState state = PresenceState::Offline;
  std::optional<std::string> code{};  // live only: the share code to join
  friend bool operator==(const PresenceEntry&, const PresenceEntry&) = default;
};

// Compact {"id":…,"name":…,"avatar_url":…,"state":…,"code":…}; absent members are left out.
std::string presence_entry_json(const PresenceEntry& entry);

// SHA-256 over each entry's JSON, each preceded by its byte length as 8 bytes little-endian, as
// 64 lowercase hex digits. The length prefix keeps two different lists from feeding equal bytes.
std::string presence_revision(const std::vector<PresenceEntry>& entries);

// The member "friends" and the entries as an array, byte for byte what presence_revision hashed.
void write_presence_entries(json::Writer& out, const std::vector<PresenceEntry>& entries);

}  // namespace tandor::relay::presence
