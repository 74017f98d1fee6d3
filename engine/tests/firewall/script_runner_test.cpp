// The firewall script runner with /bin/sh standing in for the script's interpreter: what each
// exit and output becomes, the output caps, the deadline, the requester, and that nothing the
// script started outlives the run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/src/firewall/script_runner.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine::firewall {
namespace {

using namespace std::chrono_literals;

// The pieces join into one line of JSON with no single quote in it, which lets the scripts below
// wrap it in shell single quotes.
const std::string kFacts =
    R"({"schema":2,"activeProfiles":["Private"],"profiles":[)"
    R"({"name":"Domain","enabled":true,"blockAllInbound":false,"outboundBlock":false},)"
    R"({"name":"Private","enabled":true,"blockAllInbound":false,"outboundBlock":false},)"
    R"({"name":"Public","enabled":true,"blockAllInbound":false,"outboundBlock":false}],)"
    R"("appRules":[{"program":"/opt/tandor","enabled":true,"action":"Block","protocol":"Any","profiles":["Private"],"restricted":false}],)"
    R"("managedOrigin":false})";

ScriptInterpreter shell(std::string script) { return ScriptInterpreter{{"/bin/sh"}, "/system", std::move(script)}; }

// Prints `text` exactly (no line feed), then exits with `code`.
std::string prints(const std::string& text, int code) {
  return "printf '%s' '" + text + "'\nexit " + std::to_string(code) + "\n";
}

// Flattens the outcome to one string so that a table can compare it. ScriptFailed is the script's
// own reported error, while Failed is the runner's reason for not accepting the run.
std::string describe(const FirewallScriptOutcome& outcome) {
  if (const auto* facts = std::get_if<outcome::Facts>(&outcome)) {
    return "facts with " + std::to_string(facts->facts.app_rules.size()) + " rules";
  }
  if (std::holds_alternative<outcome::Cancelled>(outcome)) return "cancelled";
  if (const auto* failed = std::get_if<outcome::ScriptFailed>(&outcome)) return "script failed: " + failed->reason;
  return "failed: " + std::get<outcome::Failed>(outcome).reason;
}

std::string run(const std::string& script, ScriptLimits limits = {}, std::optional<ScriptRequester> requester = {}) {
  return describe(run_firewall_script(FirewallScriptAction::Inspect, "/opt/tandor", requester, shell(script), limits));
}

// The exit code selects what output is acceptable: 0 needs facts or a cancellation, 1 needs an
// error object, and others fail whatever was printed. So the same facts succeed with exit 0, are
// malformed with exit 1 and count as an unexpected exit with 2.
TEST(FirewallScriptRunner, TurnsExitsAndOutputIntoOutcomes) {
  // Cuts at the comma before managedOrigin and closes the object again, leaving valid JSON that
  // lacks one required field.
  std::string no_managed = kFacts.substr(0, kFacts.find(R"(,"managedOrigin")")) + "}";
  // Drops the closing brace, then adds a repeated schema and an unknown key; neither may spoil the
  // facts.
  std::string extra = kFacts.substr(0, kFacts.size() - 1) + R"(,"schema":7,"more":[1,2]})";
  struct Case {
    std::string script;
    std::string expected;
  } cases[] = {
      {prints(kFacts, 0), "facts with 1 rules"},
      {"printf '\\r\\n  %s\\r\\n' '" + kFacts + "'\n", "facts with 1 rules"},
      {prints(extra, 0), "facts with 1 rules"},
      {prints(no_managed, 0), "failed: malformed"},
      {"printf '%s\\n%s\\n' '" + kFacts + "' '" + kFacts + "'\n", "failed: malformed"},
      {prints(R"({"schema":2,"requesterCancelled":true})", 0), "cancelled"},
      {prints(R"({"schema":2,"requesterCancelled":false})", 0), "failed: malformed"},
      {prints(R"({"error":"scan-limit","schema":2})", 1), "script failed: scan-limit"},
      {prints(kFacts, 1), "failed: malformed"},
      {prints(kFacts, 2), "failed: unexpected-exit"},
      {"printf '\\377\\376'\n", "failed: malformed"},
      {"kill -9 $$\n", "failed: unexpected-exit"},
      // Input closed early: the rest of the script never reached the interpreter.
      {"exec 0<&-\n" + prints(kFacts, 0) + "#" + std::string(256 * 1024, '#') + "\n", "failed: truncated"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

TEST(FirewallScriptRunner, GivesTheScriptItsInputsOnlyThroughTheEnvironment) {
  // The script sends its variables back through the error field, which describe shows word for
  // word. ${NAME-none} prints "none" just when the variable is unset, so an empty requester pid
  // would be told apart from an absent one.
  std::string script =
      R"(printf '{"schema":2,"error":"%s|%s|%s|%s"}' "$TANDOR_FW_ACTION" "$TANDOR_FW_EXE" "$TANDOR_FW_SYSTEM32" )"
      R"("${TANDOR_FW_REQUESTER_PID-none}")"
      "\nexit 1\n";
  EXPECT_EQ(run(script), "script failed: Inspect|/opt/tandor|/system|none");

  // The requester holds a plain pointer into this watch, so the watch has to stay alive until the
  // run returns.
  auto watch = process::watch_process(::getpid());
  ASSERT_TRUE(watch && *watch);
  auto repair = run_firewall_script(FirewallScriptAction::Repair, "/opt/tandor",
                                    ScriptRequester{&**watch, static_cast<uint32_t>(::getpid())}, shell(script));
  EXPECT_EQ(describe(repair), "script failed: Repair|/opt/tandor|/system|" + std::to_string(::getpid()));
}

TEST(FirewallScriptRunner, CapsEachStream) {
  // Fills the output to exactly `size` bytes with blanks, made from zero bytes by tr. Trailing
  // blanks do not harm the JSON, so 16384 still gives facts and the one extra byte of 16385 can
  // fail for its length alone.
  auto padded_to = [](std::size_t size) {
    return "printf '%s' '" + kFacts + "'\nhead -c " + std::to_string(size - kFacts.size()) +
           " /dev/zero | tr '\\0' ' '\n";
  };
  EXPECT_EQ(run(padded_to(16384)), "facts with 1 rules");
  EXPECT_EQ(run(padded_to(16385)), "failed: truncated");
  // The noise goes to stderr ahead of the facts, so stdout stays whole and within its cap. One
  // byte too many on stderr is still enough to fail the run.
  EXPECT_EQ(run(prints(kFacts, 0).insert(0, "head -c 16385 /dev/zero >&2\n")), "failed: truncated");
  EXPECT_EQ(run(prints(kFacts, 0).insert(0, "head -c 16384 /dev/zero >&2\n")), "facts with 1 rules");
}

// Polls for about two seconds, 200 times 10 ms. Signal 0 sends nothing and just asks whether the
// pid exists; a zombie still answers, so its state is read from /proc as well.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.find(") Z ") != std::string::npos) return true;  // ended, waiting to be reaped
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Gives 0 when the file is missing or holds no number. Signalling pid 0 addresses the caller's own
// group, so process_gone(0) ends up false and the test fails instead of passing by accident.
pid_t pid_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(FirewallScriptRunner, EndsAScriptPastItsDeadlineAndAllItStarted) {
  testing::TempFolder folder;
  auto pid_file = folder.path() / "pid";
  // The script notes the pid of its background child and prints complete facts before it hangs.
  // The expected timeout shows that good output does not rescue a script that has not exited by
  // the deadline.
  std::string script = "sleep 30 &\necho $! > '" + pid_file.string() + "'\nprintf '%s' '" + kFacts + "'\nsleep 30\n";
  EXPECT_EQ(run(script, ScriptLimits{.deadline = 300ms}), "failed: timeout");
  pid_t started = pid_in(pid_file);
  ASSERT_GT(started, 0);
  EXPECT_TRUE(process_gone(started));
}

TEST(FirewallScriptRunner, LeavesNothingBehindAfterANormalExit) {
  testing::TempFolder folder;
  auto pid_file = folder.path() / "pid";
  // The background child still holds the output pipe: the run ends only once the group is gone.
  std::string script = "sleep 30 &\necho $! > '" + pid_file.string() + "'\n" + prints(kFacts, 0);
  EXPECT_EQ(run(script), "facts with 1 rules");
  EXPECT_TRUE(process_gone(pid_in(pid_file)));
}

// Something that left the script's group keeps the output pipe open past the cleanup: the
// engine cannot finish the run, and says so before it ends.
TEST(FirewallScriptRunnerDeathTest, EndsTheEngineWhenAPipeOutlivesTheCleanup) {
  // This style runs the death test in a freshly started copy of the program instead of a bare
  // fork, which matters once threads are in use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // setsid moves the sleep into a session and group of its own, out of reach of a signal to the
  // script's group. It holds the inherited pipe for 1 s, well past the 200 ms join deadline.
  const std::string script = "setsid sleep 1 &\n" + prints(kFacts, 0);
  EXPECT_DEATH(run(script, ScriptLimits{.join_deadline = 200ms}), "Windows policy pipe cleanup exceeded its deadline");
}

TEST(FirewallScriptRunner, StopsWhenTheRequesterGoes) {
  testing::TempFolder folder;
  auto marker = folder.path() / "changed";
  // The script needs 2 s to reach its touch, while the requester lives for 0.2 s, so the marker
  // appears only if the script survived the cancellation.
  std::string script = "sleep 2\ntouch '" + marker.string() + "'\n" + prints(kFacts, 0);

  const pid_t requester = tandor::testing::spawn_unwaited({"/bin/sleep", "0.2"});
  ASSERT_GT(requester, 0);
  auto watch = process::watch_process(requester);
  ASSERT_TRUE(watch && *watch);
  // The requester is a child of this test and would stay a zombie until waited for. The thread
  // reaps it while run blocks here, and is joined before the watch goes away.
  std::thread reaper([requester] { ::waitpid(requester, nullptr, 0); });
  EXPECT_EQ(run(script, {}, ScriptRequester{&**watch, static_cast<uint32_t>(requester)}), "cancelled");
  reaper.join();
  std::this_thread::sleep_for(2500ms);  // past the script's own sleep: it must be gone by now
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Already gone: the interpreter is never started.
  EXPECT_EQ(run("touch '" + marker.string() + "'\n", {}, ScriptRequester{&**watch, static_cast<uint32_t>(requester)}),
            "cancelled");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(FirewallScriptRunner, NeedsAnInterpreterAndASystemFolder) {
  // An otherwise working interpreter, so the empty system folder is the sole cause of the failure.
  ScriptInterpreter no_folder = shell(prints(kFacts, 0));
  no_folder.system_folder.clear();
  EXPECT_EQ(describe(run_firewall_script(FirewallScriptAction::Inspect, "/opt/tandor", {}, no_folder)),
            "failed: system32-unavailable");
  // The program cannot be started, so there is no exit status to judge.
  ScriptInterpreter missing{{"/nonexistent/interpreter"}, "/system", prints(kFacts, 0)};
  EXPECT_EQ(describe(run_firewall_script(FirewallScriptAction::Inspect, "/opt/tandor", {}, missing)),
            "failed: no-exit-code");
}

}  // namespace
}  // namespace tandor::engine::firewall
