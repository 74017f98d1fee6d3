#pragma once
// One firewall inspection: the script's "Inspect" action, judged. Every failure on the way is an
// undetermined verdict, never an error.

#include <optional>

#include "engine/src/firewall/firewall_verdict.hpp"
#include "engine/src/firewall/script_runner.hpp"

namespace tandor::engine::firewall {

// Blocks while the script runs. Without an interpreter this system has no such firewall: the
// verdict says so and stays undetermined.
FirewallVerdict inspect_firewall(const std::optional<ScriptInterpreter>& interpreter, const ScriptLimits& limits = {});

// With this platform's interpreter.
FirewallVerdict inspect_firewall();

}  // namespace tandor::engine::firewall
