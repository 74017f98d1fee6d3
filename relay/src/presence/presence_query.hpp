#pragma once
// The query of GET /presence and the values the handler derives from it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tandor::relay::presence {

inline constexpr std::size_t kMaxPresenceIds = 256;
inline constexpr std::uint64_t kMaxWaitSeconds = 20;

struct PresenceQuery {
  std::string ids{};  // comma-separated
  std::optional<std::uint64_t> wait{};  // seconds
  std::optional<std::string> since{};
  bool watching = false;
  friend bool operator==(const PresenceQuery&, const PresenceQuery&) = default;
};

// The query of `target` ("/presence?ids=1,2&wait=20"), form-decoded, other keys ignored. Pairs are
// read in order and the first bad one is reported: "duplicate field `wait`", "invalid digit found
// in string", "cannot parse integer from empty string", "number too large to fit in target type"
// or "provided string was not `true` or `false`".
std::expected<PresenceQuery, std::string> parse_presence_query(std::string_view target);

// Segments between commas, trimmed of white space, empty ones dropped, repeats kept.
std::vector<std::string> split_presence_ids(std::string_view ids);

// Exactly 64 hex digits after trimming, in lower case; nothing for an absent or blank value.
// Fails for anything else.
std::expected<std::optional<std::string>, std::monostate> normalize_since(const std::optional<std::string>& since);

}  // namespace tandor::relay::presence
