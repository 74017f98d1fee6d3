#include "engine/src/firewall/repair_network.hpp"

#include <charconv>
#include <sstream>
#include <string>

#include "common/read_file.hpp"
#include "engine/src/firewall/firewall_inspection.hpp"

namespace tandor::engine::firewall {
namespace {

int code(RepairExitCode value) { return static_cast<int>(value); }

// What an inspection allows: nullopt only for the repairable local rule.
std::optional<RepairExitCode> refusal(const FirewallVerdict& verdict) {
  switch (verdict.kind) {
    case FirewallVerdictKind::Clear:
      return RepairExitCode::NothingToRepair;
    case FirewallVerdictKind::LocalRule:
      if (verdict.repairable) return std::nullopt;
      return RepairExitCode::NotRepairable;
    case FirewallVerdictKind::Policy:
    case FirewallVerdictKind::Undetermined:
      break;
  }
  return RepairExitCode::NotRepairable;
}

bool still_running(const process::ProcessWatch& watch) {
  auto waited = process::wait_for_exit(watch, std::chrono::milliseconds(0));
  return waited && *waited == process::WaitOutcome::timed_out;
}

int requesting_instance(const std::optional<ScriptInterpreter>& interpreter) {
  auto verdict = inspect_firewall(interpreter);
  if (auto refused = refusal(verdict)) return code(*refused);
  // Only an elevated second instance may change the firewall, and this platform has no way to
  // start one: the block stays, and the user is told it cannot be repaired here.
  return code(RepairExitCode::NotRepairable);
}

int elevated_instance(uint32_t requester, uint64_t requester_created, const std::optional<ScriptInterpreter>& interpreter) {
  auto opened = process::watch_process(static_cast<pid_t>(requester));
  if (!opened || !*opened) return code(RepairExitCode::Cancelled);
  const process::ProcessWatch& watch = **opened;
  // A reused process id names another process, with another start time.
  if (process_start_time(requester) != std::optional<uint64_t>(requester_created)) return code(RepairExitCode::Cancelled);
  if (!still_running(watch)) return code(RepairExitCode::Cancelled);
  auto verdict = inspect_firewall(interpreter);
  if (auto refused = refusal(verdict)) return code(*refused);
  if (!still_running(watch)) return code(RepairExitCode::Cancelled);
  auto path = current_executable_path();
  if (!path || !interpreter) return code(RepairExitCode::Incomplete);
  auto outcome = run_firewall_script(FirewallScriptAction::Repair, *path, ScriptRequester{&watch, requester}, *interpreter);
  if (std::holds_alternative<outcome::Cancelled>(outcome)) return code(RepairExitCode::Cancelled);
  const auto* facts = std::get_if<outcome::Facts>(&outcome);
  if (facts == nullptr) return code(RepairExitCode::Incomplete);
  // The facts the repair itself read after its last change.
  bool clear = classify_firewall_facts(facts->facts, *path).kind == FirewallVerdictKind::Clear;
  return code(clear ? RepairExitCode::Repaired : RepairExitCode::Incomplete);
}

}  // namespace

std::optional<uint64_t> process_start_time(uint32_t pid) {
  auto read = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return std::nullopt;
  const std::string& stat = *read;
  // The command name in parentheses may hold blanks and parentheses: fields follow the last ')'.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // After the name come state (field 3) ... starttime (field 22).
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

int run_repair_network_command(bool elevated, std::optional<uint32_t> requester,
                               std::optional<uint64_t> requester_created,
                               const std::optional<ScriptInterpreter>& interpreter) {
  if (!elevated) return requesting_instance(interpreter);
  if (!requester || !requester_created) return code(RepairExitCode::Cancelled);
  return elevated_instance(*requester, *requester_created, interpreter);
}

}  // namespace tandor::engine::firewall
