#pragma once
// Does the firewall block incoming connections to this engine on the active network profiles,
// and may the engine repair that itself? The facts come from the firewall script; the judgement
// is a pure function of them.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "engine/src/firewall/firewall_facts.hpp"

namespace tandor::engine::firewall {

enum class FirewallVerdictKind : uint8_t { Clear = 0, LocalRule = 1, Policy = 2, Undetermined = 3 };

struct FirewallVerdict {
  std::string text{};
  bool repairable = false;
  FirewallVerdictKind kind = FirewallVerdictKind::Undetermined;
  friend bool operator==(const FirewallVerdict&, const FirewallVerdict&) = default;
};

inline constexpr std::string_view kNoExecutablePath = "Could not determine the running executable's path.";
inline constexpr std::string_view kFactsUnreadable = "Firewall diagnostic data could not be read.";
// Where the firewall it inspects is not part of the system at all.
inline constexpr std::string_view kNoFirewallHere =
    "This check inspects Windows Firewall, which this system does not have; nothing was inspected.";

FirewallVerdict classify_firewall_facts(const FirewallFacts& facts, std::string_view executable_path);

std::vector<AppRuleFact> matching_block_rules(const FirewallFacts& facts, std::string_view executable_path,
                                              const std::set<std::string>& active_profiles);

// The running executable, resolved through the file system where it can be, as UTF-8.
Result<std::string> current_executable_path();

}  // namespace tandor::engine::firewall
