#pragma once
// What the firewall script prints: one line of JSON that is exactly one of facts, a cancellation
// marker or an error. Keys a record does not name are ignored ("schema" among them); every key it
// names must be there with its JSON type. Judging the values is the verdict's business.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandor::engine::firewall {

struct ProfileFact {
  std::string name{};
  bool enabled = false;
  bool block_all_inbound = false;
  bool outbound_block = false;
  friend bool operator==(const ProfileFact&, const ProfileFact&) = default;
};

struct AppRuleFact {
  std::string program{};
  bool enabled = false;
  std::string action{};    // "Block" or "Allow"
  std::string protocol{};  // "TCP", "UDP", "Any" or "Other"
  std::vector<std::string> profiles{};
  bool restricted = false;
  friend bool operator==(const AppRuleFact&, const AppRuleFact&) = default;
};

struct FirewallFacts {
  std::vector<std::string> active_profiles{};
  std::vector<ProfileFact> profiles{};
  std::vector<AppRuleFact> app_rules{};
  bool managed_origin = false;
  friend bool operator==(const FirewallFacts&, const FirewallFacts&) = default;
};

// Each reads the whole text as one JSON value (white space around it allowed).
std::optional<FirewallFacts> read_firewall_facts(std::string_view text);
// The value of `requesterCancelled`.
std::optional<bool> read_cancelled_marker(std::string_view text);
// The `error` reason.
std::optional<std::string> read_script_error(std::string_view text);

}  // namespace tandor::engine::firewall
