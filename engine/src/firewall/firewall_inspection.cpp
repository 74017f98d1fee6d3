/*
 * Chains the path lookup, the script run and the classification into one verdict, giving the same
 * path to the script and to the classifier.
 */
#include "engine/src/firewall/firewall_inspection.hpp"

namespace tandor::engine::firewall {

FirewallVerdict inspect_firewall(const std::optional<ScriptInterpreter>& interpreter, const ScriptLimits& limits) {
  auto path = current_executable_path();
  if (!path) return FirewallVerdict{std::string(kNoExecutablePath), false, FirewallVerdictKind::Undetermined};
  if (!interpreter) return FirewallVerdict{std::string(kNoFirewallHere), false, FirewallVerdictKind::Undetermined};
  FirewallVerdict unreadable{std::string(kFactsUnreadable), false, FirewallVerdictKind::Undetermined};
  auto outcome = run_firewall_script(FirewallScriptAction::Inspect, *path, std::nullopt, *interpreter, limits);
  const auto* facts = std::get_if<outcome::Facts>(&outcome);
  // Cancelled, ScriptFailed and Failed all end here, so the verdict does not tell which of them
  // happened.
  if (facts == nullptr) return unreadable;
  return classify_firewall_facts(facts->facts, *path);
}

FirewallVerdict inspect_firewall() { return inspect_firewall(platform_script_interpreter()); }

}  // namespace tandor::engine::firewall
