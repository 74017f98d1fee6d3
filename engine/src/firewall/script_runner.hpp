#pragma once
// Runs the firewall script in its interpreter as a child of its own process group: bounded in
// time and in output, tied to an optional requesting process, and always ended, together with
// everything it started, before the runner returns. The only place the engine starts that
// interpreter.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/src/firewall/firewall_facts.hpp"
#include "engine/src/firewall/firewall_script.hpp"
#include "platform/process/process_watch.hpp"

namespace tandor::engine::firewall {

enum class FirewallScriptAction { Inspect, Repair };

std::string_view action_text(FirewallScriptAction action);

// The program that reads the script from its standard input, and the system folder the script
// loads its modules from. The platform decides which (platform_script_interpreter); tests pass
// their own.
struct ScriptInterpreter {
  std::vector<std::string> argv{};
  std::string system_folder{};
  std::string script{firewall_script_text()};
};

// The firewall script's interpreter on this platform, or nothing where the platform has none.
std::optional<ScriptInterpreter> platform_script_interpreter();

// The process that asked for a repair. Liveness is decided on the pidfd, never on the id alone.
struct ScriptRequester {
  const process::ProcessWatch* watch = nullptr;
  uint32_t pid = 0;
};

struct ScriptLimits {
  std::chrono::milliseconds deadline{15000};
  std::chrono::milliseconds poll_interval{20};
  std::size_t output_cap = 16384;  // per stream
  std::chrono::milliseconds join_deadline{2000};
};

namespace outcome {
struct Facts {
  FirewallFacts facts;
};
struct Cancelled {};
struct ScriptFailed {
  std::string reason;
};
struct Failed {
  std::string reason;
};
}  // namespace outcome

using FirewallScriptOutcome = std::variant<outcome::Facts, outcome::Cancelled, outcome::ScriptFailed, outcome::Failed>;

// Never fails: every end is an outcome. Blocks the calling thread.
FirewallScriptOutcome run_firewall_script(FirewallScriptAction action, std::string_view executable_path,
                                          std::optional<ScriptRequester> requester,
                                          const ScriptInterpreter& interpreter, const ScriptLimits& limits = {});

}  // namespace tandor::engine::firewall
