// The verdict on firewall facts: which rule decides, in which order, and which verdict alone may
// be repaired.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/src/firewall/firewall_verdict.hpp"

namespace tandor::engine::firewall {
namespace {

constexpr std::string_view kExe = "C:\\Games\\Tandor\\tandor.exe";

// The second field is the enabled flag; the two after it, both false here, are the block policies
// that cases switch on by name.
ProfileFact on(std::string name) { return ProfileFact{std::move(name), true, false, false}; }
ProfileFact off(std::string name) { return ProfileFact{std::move(name), false, false, false}; }

// An enabled block rule for kExe on the given profiles, unrestricted. Cases change one field at a
// time from this matching rule to show what that field does.
AppRuleFact block(std::vector<std::string> profiles) {
  return AppRuleFact{std::string(kExe), true, "Block", "Any", std::move(profiles), false};
}

// The profile entries stand in the order Domain, Private, Public. The cases rely on it when they
// write to profiles[1] for Private and profiles[2] for Public.
FirewallFacts facts(std::vector<std::string> active, std::vector<AppRuleFact> rules = {}) {
  return FirewallFacts{std::move(active), {on("Domain"), on("Private"), on("Public")}, std::move(rules), false};
}

using Kind = FirewallVerdictKind;

// Several cases hold more than one condition at once, so the expected text shows which one wins.
// In the order proved here, a firewall that is off comes before managed policy, and managed policy
// before block-all and matching rules.
TEST(FirewallVerdict, FirstRuleThatAppliesDecides) {
  struct Case {
    const char* what;
    std::function<FirewallFacts()> make;
    std::string text;
    Kind kind;
    bool repairable;
  } cases[] = {
      {"no active profile", [] { return facts({}); }, "Could not determine the active network profile.",
       Kind::Undetermined, false},
      {"lower-case profile", [] { return facts({"private"}); },
       "Firewall diagnostic data reported an unrecognized network profile.", Kind::Undetermined, false},
      {"active profile without its entry",
       [] {
         // Private is active but loses its entry, so its state is unknown and no verdict on it can
         // be given.
         auto f = facts({"Private"});
         f.profiles = {on("Domain"), on("Public")};
         return f;
       },
       "Firewall diagnostic data did not cover every active network profile.", Kind::Undetermined, false},
      {"firewall off everywhere active beats policy and rules",
       [] {
         // A matching block rule, a managed origin and a disabled firewall are all present. The
         // disabled firewall decides, since nothing is being filtered on the one active profile.
         auto f = facts({"Private"}, {block({"Private"})});
         f.profiles = {on("Domain"), off("Private"), on("Public")};
         f.managed_origin = true;
         return f;
       },
       "Windows Firewall is off for the active network profile.", Kind::Clear, false},
      {"managed policy beats a matching rule and block-all",
       [] {
         auto f = facts({"Private"}, {block({"Private"})});
         f.managed_origin = true;
         f.profiles[1].block_all_inbound = true;
         return f;
       },
       "Managed Windows policy prevents a local Tandor repair.", Kind::Policy, false},
      {"block all inbound",
       [] {
         auto f = facts({"Public"}, {block({"Public"})});
         f.profiles[2].block_all_inbound = true;
         return f;
       },
       "Block all incoming connections is active for the active network profile.", Kind::Policy, false},
      {"one restricted matching rule makes it scoped",
       [] {
         // Both rules match Private. The restricted one takes the repair away even though the
         // plain one alone would be repairable.
         auto scoped = block({"Private"});
         scoped.restricted = true;
         return facts({"Private"}, {block({"Private"}), scoped});
       },
       "A scoped local rule blocks Tandor; it is not automatically repairable.", Kind::LocalRule, false},
      {"path differing in case and blanks, on the profile whose firewall is off",
       [] {
         // The rule names just Public, whose firewall is off, while Private is active and on. One
         // enabled active profile is enough to rule out the "off" verdict, and the rule on the
         // other active profile still counts.
         auto rule = block({"Public"});
         // Surrounding blanks and letter case must not stop the path from matching kExe.
         rule.program = "  c:\\games\\TANDOR\\Tandor.EXE ";
         auto f = facts({"Private", "Public"}, {rule});
         f.profiles[2].enabled = false;
         return f;
       },
       "A local rule blocks Tandor on the active network profile.", Kind::LocalRule, true},
      {"rules that never match, with an outbound block",
       [] {
         // Each of the five rules misses for its own reason: the protocol, being disabled,
         // allowing instead of blocking, naming an inactive profile, and naming no profile. With
         // no rule left to decide, the outbound policy gives the verdict.
         auto other = block({"Private"});
         other.protocol = "Other";
         auto disabled = block({"Private"});
         disabled.enabled = false;
         auto allow = block({"Private"});
         allow.action = "Allow";
         auto f = facts({"Private"}, {other, disabled, allow, block({"Public"}), block({})});
         f.profiles[1].outbound_block = true;
         return f;
       },
       "A default outbound block policy is active for the active network profile.", Kind::Policy, false},
      {"nothing blocks", [] { return facts({"Private"}, {block({"Domain"})}); },
       "No matching inbound block rule found for Tandor on the active network profile.", Kind::Clear, false},
  };
  for (const Case& c : cases) {
    FirewallVerdict verdict = classify_firewall_facts(c.make(), kExe);
    // Compares the whole verdict, so a right text with the wrong kind or repair flag still fails.
    EXPECT_EQ(verdict, (FirewallVerdict{c.text, c.repairable, c.kind})) << c.what;
  }
}

TEST(FirewallVerdict, ExecutablePathIsTheRunningProgram) {
  auto path = current_executable_path();
  ASSERT_TRUE(path);
  // /proc/self/exe is a symlink to the running image, and canonical resolves it to the real path.
  EXPECT_EQ(*path, std::filesystem::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace tandor::engine::firewall
