// `repair-network` and the firewall check over a shell script standing in for the firewall
// script: the script answers Inspect and Repair with the facts the test chooses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/src/firewall/firewall_inspection.hpp"
#include "engine/src/firewall/repair_network.hpp"
#include "engine/src/network_diagnostics/network_checks.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine::firewall {
namespace {

// Facts for the running program, in shell: the path comes from TANDOR_FW_EXE.
std::string facts_script(const std::string& rule_json_tail, bool firewall_on = true) {
  std::string on = firewall_on ? "true" : "false";
  // The JSON is printf's format and the rules are its argument. The argument stands in double
  // quotes, so the shell expands $TANDOR_FW_EXE in it, and its text is not read as a format. An
  // empty tail gives an empty appRules list.
  return "printf '{\"schema\":2,\"activeProfiles\":[\"Private\"],\"profiles\":["
         "{\"name\":\"Domain\",\"enabled\":true,\"blockAllInbound\":false,\"outboundBlock\":false},"
         "{\"name\":\"Private\",\"enabled\":" + on + ",\"blockAllInbound\":false,\"outboundBlock\":false},"
         "{\"name\":\"Public\",\"enabled\":true,\"blockAllInbound\":false,\"outboundBlock\":false}],"
         "\"appRules\":[%s],\"managedOrigin\":false}' \"" + rule_json_tail + "\"\nexit 0\n";
}

// The raw string keeps the backslashes for the shell: inside the double quotes that facts_script
// adds, \" becomes a plain quote and the variable is replaced by the path.
const std::string kBlockRule =
    R"({\"program\":\"$TANDOR_FW_EXE\",\"enabled\":true,\"action\":\"Block\",\"protocol\":\"Any\",\"profiles\":[\"Private\"],\"restricted\":false})";
const std::string kScopedRule =
    R"({\"program\":\"$TANDOR_FW_EXE\",\"enabled\":true,\"action\":\"Block\",\"protocol\":\"UDP\",\"profiles\":[\"Private\"],\"restricted\":true})";

// Inspect answers with `inspect`, Repair with `repair`; each run leaves a mark in `marks`.
ScriptInterpreter by_action(const std::string& inspect, const std::string& repair, const std::filesystem::path& marks) {
  // The mark is written before the branch, so a run is recorded even when its answer is an error.
  // Both bodies must hold at least one command, because the shell rejects an empty branch; callers
  // with nothing to say pass ":".
  std::string script = "echo \"$TANDOR_FW_ACTION\" >> '" + marks.string() + "'\n"
                       "if [ \"$TANDOR_FW_ACTION\" = Inspect ]; then\n" + inspect + "else\n" + repair + "fi\n";
  return ScriptInterpreter{{"/bin/sh"}, "/system", script};
}

// A file that does not exist reads as an empty string, which is how a case shows that the script
// was never run.
std::string read_marks(const std::filesystem::path& marks) {
  std::ifstream in(marks);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t self() { return static_cast<uint32_t>(::getpid()); }

// The codes seen here are 0 for a repair that worked, 2 for nothing to repair, 3 for a block that
// cannot be repaired from here, 5 for a repair that failed or changed nothing, and 6 for a
// requester that is absent, different or gone. The marks show how far each run got: a bad
// requester stops it before Inspect, and an Inspect without a repairable block stops it before
// Repair.
TEST(RepairNetwork, AnswersEachVerdictWithItsCode) {
  testing::TempFolder folder;
  auto marks = folder.path() / "marks";
  const std::string clear = facts_script("");
  const std::string blocked = facts_script(kBlockRule);
  const std::string cancelled = "printf '{\"schema\":2,\"requesterCancelled\":true}'\n";
  const std::string script_error = "printf '{\"schema\":2,\"error\":\"policy-changed\"}'\nexit 1\n";
  // The test process plays the requester. Its pid with a start time one higher stands for another
  // process that has taken over the same pid, which must be refused.
  auto started = process_start_time(self());
  ASSERT_TRUE(started);
  struct Case {
    const char* what;
    bool elevated;
    std::optional<uint64_t> created;
    std::optional<ScriptInterpreter> interpreter;
    int code;
    std::string runs;
  } cases[] = {
      {"no interpreter on this platform", false, {}, std::nullopt, 3, ""},
      {"firewall off", false, {}, by_action(facts_script(kBlockRule, false), clear, marks), 2, "Inspect\n"},
      {"scoped rule", false, {}, by_action(facts_script(kScopedRule), clear, marks), 3, "Inspect\n"},
      {"repairable, but nothing here can elevate", false, {}, by_action(blocked, clear, marks), 3, "Inspect\n"},
      {"elevated without its requester", true, std::nullopt, by_action(blocked, clear, marks), 6, ""},
      {"elevated, another start time", true, *started + 1, by_action(blocked, clear, marks), 6, ""},
      {"elevated, repaired", true, started, by_action(blocked, clear, marks), 0, "Inspect\nRepair\n"},
      {"elevated, problem gone meanwhile", true, started, by_action(clear, clear, marks), 2, "Inspect\n"},
      {"elevated, still blocked", true, started, by_action(blocked, blocked, marks), 5, "Inspect\nRepair\n"},
      {"elevated, requester left", true, started, by_action(blocked, cancelled, marks), 6, "Inspect\nRepair\n"},
      {"elevated, script failed", true, started, by_action(blocked, script_error, marks), 5, "Inspect\nRepair\n"},
  };
  for (const Case& c : cases) {
    // The script appends to the marks, so those of the previous case have to go first.
    std::filesystem::remove(marks);
    std::optional<uint32_t> requester;
    if (c.elevated) requester = self();
    EXPECT_EQ(run_repair_network_command(c.elevated, requester, c.created, c.interpreter), c.code) << c.what;
    EXPECT_EQ(read_marks(marks), c.runs) << c.what;
  }
}

TEST(FirewallCheck, ReportsTheInspectedVerdict) {
  testing::TempFolder folder;
  auto marks = folder.path() / "marks";
  // The Repair branch is a no-op here, since a check just inspects.
  auto blocked = network_diagnostics::firewall_check_from(inspect_firewall(by_action(facts_script(kBlockRule), ":\n", marks)));
  EXPECT_EQ(blocked.status, troubleshoot::CheckStatus::Fail);
  EXPECT_TRUE(blocked.repairable);
  EXPECT_EQ(blocked.detail, "A local rule blocks Tandor on the active network profile.");

  auto scoped = network_diagnostics::firewall_check_from(inspect_firewall(by_action(facts_script(kScopedRule), ":\n", marks)));
  EXPECT_EQ(scoped.status, troubleshoot::CheckStatus::Fail);
  EXPECT_FALSE(scoped.repairable);

  // Without an interpreter the check is inconclusive instead of passing, so a missing inspection
  // is not mistaken for a clear result.
  auto absent = network_diagnostics::firewall_check_from(inspect_firewall(std::nullopt));
  EXPECT_EQ(absent.status, troubleshoot::CheckStatus::Inconclusive);
  EXPECT_EQ(absent.detail, "This check inspects Windows Firewall, which this system does not have; nothing was inspected.");
  EXPECT_FALSE(absent.repairable);
  // No requester was given to this inspection, so a cancelled answer carries no facts and ends as
  // unreadable data.
  auto cancelled = inspect_firewall(by_action("printf '{\"schema\":2,\"requesterCancelled\":true}'\n", ":\n", marks));
  EXPECT_EQ(cancelled.text, "Firewall diagnostic data could not be read.");
}

// Process 1 was running before this test, so its start time must be the smaller one. Pid 0 has no
// process to look up and gives no value.
TEST(ProcessStartTime, TellsProcessesApart) {
  auto mine = process_start_time(self());
  auto init = process_start_time(1);
  ASSERT_TRUE(mine && init);
  EXPECT_GT(*mine, *init);
  EXPECT_EQ(process_start_time(0), std::nullopt);
}

}  // namespace
}  // namespace tandor::engine::firewall
