/*
 * Judges facts about the firewall by a ladder of checks in which the first match decides. Facts
 * too incomplete to judge are ruled out first, then a firewall that is off, then policy, then
 * local block rules, and the default outbound policy comes last. Profile flags and rules count
 * only where they concern an active profile. Rule paths are compared trimmed and without regard to
 * case, and the path of the running program is read from /proc.
 */
#include "engine/src/firewall/firewall_verdict.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "common/unicode.hpp"

namespace tandor::engine::firewall {
namespace {

FirewallVerdict verdict(std::string_view text, FirewallVerdictKind kind, bool repairable = false) {
  return FirewallVerdict{std::string(text), repairable, kind};
}

// The match is exact, so "domain" in lower case counts as unrecognized and makes the whole verdict
// Undetermined.
bool known_profile(std::string_view name) { return name == "Domain" || name == "Private" || name == "Public"; }

// Simple upper-case mapping per code point, as an ordinal comparison that ignores case does.
std::u32string folded(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto code_point = unicode::decode_next(text, pos);
    if (!code_point) {
      // Bad bytes become a replacement character and the loop goes on, which ends only because
      // decode_next moves pos past them as well.
      out.push_back(0xFFFD);
      continue;
    }
    out.push_back(static_cast<char32_t>(g_unichar_toupper(static_cast<gunichar>(*code_point))));
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  return folded(unicode::trim_white_space(a)) == folded(unicode::trim_white_space(b));
}

// Both conditions must hold for the same profile entry: a flag set on an inactive profile does not
// count.
bool any_active(const std::vector<ProfileFact>& profiles, const std::set<std::string>& active,
                bool ProfileFact::*field) {
  return std::any_of(profiles.begin(), profiles.end(),
                     [&](const ProfileFact& profile) { return active.contains(profile.name) && profile.*field; });
}

}  // namespace

std::vector<AppRuleFact> matching_block_rules(const FirewallFacts& facts, std::string_view executable_path,
                                              const std::set<std::string>& active_profiles) {
  std::vector<AppRuleFact> matching;
  for (const AppRuleFact& rule : facts.app_rules) {
    bool transport = rule.protocol == "TCP" || rule.protocol == "UDP" || rule.protocol == "Any";
    bool on_active = std::any_of(rule.profiles.begin(), rule.profiles.end(),
                                 [&](const std::string& name) { return active_profiles.contains(name); });
    // An enabled TCP block rule that names only "Public" is passed over while just "Private" is
    // active; sharing one active profile is enough to match.
    if (rule.enabled && rule.action == "Block" && transport && same_path(rule.program, executable_path) && on_active) {
      matching.push_back(rule);
    }
  }
  return matching;
}

FirewallVerdict classify_firewall_facts(const FirewallFacts& facts, std::string_view executable_path) {
  using Kind = FirewallVerdictKind;
  if (facts.active_profiles.empty()) return verdict("Could not determine the active network profile.", Kind::Undetermined);
  for (const std::string& name : facts.active_profiles) {
    if (!known_profile(name)) {
      return verdict("Firewall diagnostic data reported an unrecognized network profile.", Kind::Undetermined);
    }
  }
  // Without this check an active profile with no entry would look the same as one whose firewall
  // is off, and the next step could answer Clear.
  for (const std::string& name : facts.active_profiles) {
    bool covered = std::any_of(facts.profiles.begin(), facts.profiles.end(),
                               [&](const ProfileFact& profile) { return profile.name == name; });
    if (!covered) {
      return verdict("Firewall diagnostic data did not cover every active network profile.", Kind::Undetermined);
    }
  }
  std::set<std::string> active(facts.active_profiles.begin(), facts.active_profiles.end());
  // One enabled active profile is enough to go on: with Domain off and Private on, both active,
  // the checks below still run.
  if (!any_active(facts.profiles, active, &ProfileFact::enabled)) {
    return verdict("Windows Firewall is off for the active network profile.", Kind::Clear);
  }
  // This has to come before the rule check, or a managed machine could get the repairable verdict.
  if (facts.managed_origin) return verdict("Managed Windows policy prevents a local Tandor repair.", Kind::Policy);
  if (any_active(facts.profiles, active, &ProfileFact::block_all_inbound)) {
    return verdict("Block all incoming connections is active for the active network profile.", Kind::Policy);
  }
  auto matching = matching_block_rules(facts, executable_path, active);
  if (!matching.empty()) {
    // One restricted rule among several matches withholds the repair from all of them; the return
    // after this is the only one that sets repairable.
    bool scoped = std::any_of(matching.begin(), matching.end(), [](const AppRuleFact& rule) { return rule.restricted; });
    if (scoped) return verdict("A scoped local rule blocks Tandor; it is not automatically repairable.", Kind::LocalRule);
    return verdict("A local rule blocks Tandor on the active network profile.", Kind::LocalRule, true);
  }
  // A local rule hides this policy while both exist. Once the rule is repaired the facts classify
  // as Policy, not Clear, and the repair command answers Incomplete.
  if (any_active(facts.profiles, active, &ProfileFact::outbound_block)) {
    return verdict("A default outbound block policy is active for the active network profile.", Kind::Policy);
  }
  return verdict("No matching inbound block rule found for Tandor on the active network profile.", Kind::Clear);
}

Result<std::string> current_executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(Error("could not read the running executable's path").caused_by(Error(error.message())));
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  // Resolving fails when, for instance, the file was deleted while running; the link's own text is
  // then used instead of an error.
  std::string text = error ? path.string() : canonical.string();
  if (!unicode::is_valid_utf8(text)) return fail("the running executable's path is not valid Unicode");
  constexpr std::string_view kExtendedPrefix = "\\\\?\\";
  // Turns \\?\C:\a.exe into C:\a.exe, because same_path compares text and would treat the two as
  // different programs.
  if (text.starts_with(kExtendedPrefix)) text.erase(0, kExtendedPrefix.size());
  return text;
}

}  // namespace tandor::engine::firewall
