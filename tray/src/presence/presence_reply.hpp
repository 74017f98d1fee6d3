#pragma once
// The relay's answer to a presence long-poll: who each friend is and what they are doing, with
// a revision of the whole answer. Reading is all or nothing.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace tandor::tray::presence {

struct Offline {
  friend bool operator==(const Offline&, const Offline&) = default;
};
struct Live {
  std::string code;
  friend bool operator==(const Live&, const Live&) = default;
};
struct Full {
  friend bool operator==(const Full&, const Full&) = default;
};
struct Watching {
  friend bool operator==(const Watching&, const Watching&) = default;
};
// The index of each alternative is its state number: 0 offline, 1 live, 2 full, 3 watching.
using Presence = std::variant<Offline, Live, Full, Watching>;

struct Entry {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  Presence presence;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Snapshot {
  std::vector<Entry> friends;
  std::optional<std::string> revision;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Fails with the reader's message and, where known, " at line L column C".
Result<Snapshot> read_presence_reply(std::string_view body);

}  // namespace tandor::tray::presence
