/*
 * Runs the troubleshoot report reader, the background workers and the text composer against
 * made-up engine output. One JSON builder feeds both the parser table and the fake engine's shell
 * script, so the two see the same report shape. Worker tests start a job on the shared state, pump
 * until neither worker is left, and only then read the results. Report text is composed from that
 * state afterwards, or from a state filled in by hand where no engine is needed.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/troubleshoot/troubleshoot_report.hpp"
#include "tray/src/troubleshoot/troubleshoot_state.hpp"
#include "tray/tests/supervisor/fake_engine.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// `repairable` is a raw JSON fragment pasted straight after the detail, so it must bring its own
// leading comma, as in `,"repairable":true`. Nothing is escaped here: a detail that needs a
// control character has to pass the JSON escape itself.
std::string check(std::string_view id, std::string_view status = "pass", std::string_view detail = "ok",
                  std::string_view repairable = "") {
  return fmt::format(R"({{"id":"{}","status":"{}","detail":"{}"{}}})", id, status, detail, repairable);
}

// A schema 2 report, the checks listed in reverse order, with `change` applied to one check.
std::string report(int schema = 2, std::function<void(std::vector<std::string>&)> change = {}) {
  std::vector<std::string> checks;
  const std::size_t count = schema == 1 ? 7 : 9;
  // The test runs before the decrement, so the unsigned index goes from count - 1 down to 0
  // without wrapping inside the body. Because of the reversal, c[0] in a `change` callback is the
  // last canonical check: index 8 for schema 2, index 6 for schema 1.
  for (std::size_t i = count; i-- > 0;) checks.push_back(check(kTroubleshootChecks[i].id));
  if (change) change(checks);
  return fmt::format(R"({{"schema":{},"checks":[{}]}})", schema, fmt::join(checks, ","));
}

struct ReportCase {
  const char* what;
  std::string out;
  bool valid;
};

// Each table row becomes a test of its own; `what` names the row when an assertion fails.
class TroubleshootReportLine : public ::testing::TestWithParam<ReportCase> {};

// The reader returns either rows or an error text. Every rejected report must give the same
// general message, whatever rule it broke, and no partial rows.
TEST_P(TroubleshootReportLine, ValidatesTheWholeReport) {
  const auto& c = GetParam();
  auto rows = read_troubleshoot_report(c.out);
  if (!c.valid) {
    ASSERT_TRUE(std::holds_alternative<std::string>(rows)) << c.what;
    EXPECT_EQ(std::get<std::string>(rows), kChecksInvalidReport);
    return;
  }
  ASSERT_TRUE(std::holds_alternative<std::vector<TroubleshootCheck>>(rows)) << c.what;
  const auto& list = std::get<std::vector<TroubleshootCheck>>(rows);
  // The input was listed backwards, so this fails if the reader merely keeps the order it was
  // given. Schema 1 passes the same loop because its seven ids are the first seven canonical ones.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].id, kTroubleshootChecks[i].id) << "canonical order";
}

// Most rejected rows differ from a good report in one place. In "schema 3", offset 10 is the digit
// right after `{"schema":`. In "duplicate id", ice takes the firewall slot, so one id appears
// twice and another is absent. The blank detail holds only spaces, an escaped tab and an escaped
// control character, which leaves nothing after normalising. `repairable` set to true is accepted
// in schema 2 for a failed firewall but not for an inconclusive one, while null is accepted on a
// passing ice check.
INSTANTIATE_TEST_SUITE_P(
    Table, TroubleshootReportLine,
    ::testing::Values(
        ReportCase{"schema 2 after log lines", "[troubleshoot] starting\n  " + report() + "\r\n[done]", true},
        ReportCase{"schema 1", report(1), true},
        ReportCase{"schema 1 repairable", report(1, [](auto& c) { c[0] = check("stun", "fail", "x", R"(,"repairable":true)"); }), false},
        ReportCase{"eight checks", report(2, [](auto& c) { c.pop_back(); }), false},
        ReportCase{"signaling with one l", report(2, [](auto& c) { c[3] = check("signaling"); }), false},
        ReportCase{"capital status", report(2, [](auto& c) { c[0] = check("firewall", "Pass"); }), false},
        ReportCase{"repairable firewall inconclusive",
                   report(2, [](auto& c) { c[0] = check("firewall", "inconclusive", "x", R"(,"repairable":true)"); }), false},
        ReportCase{"repairable firewall fail",
                   report(2, [](auto& c) { c[0] = check("firewall", "fail", "x", R"(,"repairable":true)"); }), true},
        ReportCase{"repairable null", report(2, [](auto& c) { c[1] = check("ice", "pass", "x", R"(,"repairable":null)"); }), true},
        ReportCase{"blank detail", report(2, [](auto& c) { c[0] = check("firewall", "pass", " \\t\\u0001 "); }), false},
        ReportCase{"duplicate id", report(2, [](auto& c) { c[0] = check("ice"); }), false},
        ReportCase{"schema 3", report(2, [](auto&) {}).replace(10, 1, "3"), false},
        ReportCase{"text after the object", report() + " x", false},
        ReportCase{"no report line", "nothing\n", false},
        ReportCase{"not UTF-8", "\xff" + report(), false}));

TEST(TroubleshootChecks, DetailNormalisation) {
  // The explicit length keeps the constructor from stopping at the embedded NUL; 14 is 13 written
  // bytes plus the literal's own terminator. NULs vanish without leaving a space, so a and b join,
  // while the tab, the run of spaces and the no-break space with its neighbour each shrink to one
  // space.
  EXPECT_EQ(normalise_check_detail(std::string("a\0b\tc   d\xc2\xa0 e", 14)), "ab c d e");
  EXPECT_EQ(normalise_check_detail(std::string(300, 'x')).size(), 240u);
  EXPECT_EQ(normalise_check_detail(" \r\n "), "");
}

class TroubleshootWorkers : public ::testing::Test {
 protected:
  // Resolves the fake client the way a real engine path is resolved, then appends the subcommand
  // and its options after whatever argv the lookup produced.
  process::ChildCommand command(const tray::testing::FakeEngine& engine, std::vector<std::string> arguments) {
    auto prepared = engine_command_for(engine.client(), RuntimeSearch{});
    EXPECT_TRUE(prepared);
    for (auto& argument : arguments) prepared->argv.push_back(std::move(argument));
    return *prepared;
  }
  // Watches both worker slots, since a run or repair and an upload are held separately. The pump
  // has to be called inside the loop: it is what reaps finished workers, so sleeping alone would
  // never end the wait.
  void pump_until_idle() {
    while (state_.worker || state_.upload_worker) {
      pump_troubleshooting(state_);
      std::this_thread::sleep_for(2ms);
    }
  }
  // GoogleTest builds a new fixture for each test, so no run, note or counter carries over between
  // tests.
  TroubleshootState state_;
};

// An engine that reports checks, and whose repair-network exits with the code in $1's file.
std::string engine_script(int repair_exit) {
  return fmt::format(
      "case \"$1\" in\n"
      "  troubleshoot) echo '[troubleshoot] running'; echo '{}' ;;\n"
      "  repair-network) exit {} ;;\n"
      "esac\n",
      report(2, [](auto& c) { c[0] = check("firewall", "fail", "blocked", R"(,"repairable":true)"); }), repair_exit);
}

TEST_F(TroubleshootWorkers, ChecksRunFillsTheStateThroughThePump) {
  tray::testing::FakeEngine engine(engine_script(0));
  ASSERT_TRUE(start_troubleshoot(state_, {command(engine, {"troubleshoot", "--server", "ws://x"}), std::nullopt}));
  // Refused because the first worker still occupies its slot; that holds until a pump reaps it,
  // even if the process has already ended.
  EXPECT_FALSE(start_troubleshoot(state_, {command(engine, {"troubleshoot"}), std::nullopt})) << "one at a time";
  pump_until_idle();
  ASSERT_TRUE(state_.last_run);
  ASSERT_EQ(state_.last_run->checks.size(), 9u);
  EXPECT_EQ(state_.last_run->checks[8].status, CheckStatus::Fail);
  EXPECT_TRUE(state_.last_run->checks[8].repairable);
  // No log folder was passed, so the summary is a single fixed line rather than an empty list.
  EXPECT_EQ(state_.last_run->summary.lines, std::vector<std::string>{std::string(kNoLogsLine)});

  auto text = compose_troubleshoot_report(state_, "abc1234");
  ASSERT_TRUE(text);
  // The version is spelled out, so this text has to change together with the version the composer
  // prints. The runtime row comes first here although the engine printed it last.
  EXPECT_TRUE(text->starts_with(fmt::format("Tandor troubleshoot report\nGenerated: {}\nVersion: 1.5.2\nBuild: abc1234\n\n"
                                            "Summary: Some checks need attention.\n\nCurrent checks\n- Tandor setup (runtime) [pass] ok\n",
                                            state_.last_run->generated_at)))
      << *text;
  EXPECT_NE(text->find("- Connection settings (firewall) [fail] blocked\n\nRecent diagnostics\n"
                       "- No recent local diagnostics were found for this install.\n\nLimitations: "),
            std::string::npos)
      << *text;
  EXPECT_TRUE(text->ends_with("Tandor currently has no TURN fallback; some networks cannot connect directly."));
}

TEST_F(TroubleshootWorkers, RunSummarisesTheDiagnosticsFolder) {
  tray::testing::FakeEngine engine(engine_script(0));
  tandor::testing::TempFolder logs;
  // The stream is a temporary, destroyed at the end of this statement, so the line is flushed and
  // the file closed before the worker reads the folder.
  std::ofstream(logs.path() / "tandor-media-9.jsonl")
      << R"({"at_unix_ms":1000,"event":"peer-connection-state","role":"watch","build":"x","payload":"Connected"})" << "\n";
  ASSERT_TRUE(start_troubleshoot(state_, {command(engine, {"troubleshoot"}), logs.path()}));
  pump_until_idle();
  ASSERT_TRUE(state_.last_run);
  ASSERT_EQ(state_.last_run->summary.lines.size(), 1u);
  EXPECT_TRUE(state_.last_run->summary.lines[0].starts_with("Viewer \u2014 "));
  // The entry's at_unix_ms of 1000 and its "Connected" payload become the time and outcome of the
  // latest connection.
  EXPECT_EQ(state_.last_run->summary.latest, (LatestConnection{1000, ConnectionOutcome::Established}));
  auto text = compose_troubleshoot_report(state_, "x");
  EXPECT_NE(text->find("Recent diagnostics\n- Viewer \u2014 "), std::string::npos);
}

// Only exit 0 counts as success, yet 5 and 255 also trigger a new check run, since an incomplete
// repair may have changed something. Codes 4 and 6, declined and cancelled, leave last_run empty.
TEST_F(TroubleshootWorkers, RepairOutcomesByExitCode) {
  struct Case {
    int exit;
    std::string_view message;
    bool success;
    bool checked_again;
  };
  for (auto c : {Case{0, "Windows settings updated. Try your stream again.", true, true},
                 Case{4, "Windows permission was declined. Please try Fix connection again.", false, false},
                 Case{6, "The repair was cancelled. Please try Fix connection again.", false, false},
                 Case{5, "The repair did not complete. Please try Fix connection again.", false, true},
                 Case{255, "The repair did not complete. Please try Fix connection again.", false, true}}) {
    tray::testing::FakeEngine engine(engine_script(c.exit));
    // Without this reset, the run stored for exit 0 would still be there for exit 4 and its
    // last_run expectation would fail.
    state_ = TroubleshootState{};
    ASSERT_TRUE(start_repair(state_, {command(engine, {"repair-network"}), command(engine, {"troubleshoot"}), std::nullopt}));
    pump_until_idle();
    EXPECT_EQ(state_.repair_message, c.message) << c.exit;
    EXPECT_EQ(state_.repair_success, c.success) << c.exit;
    EXPECT_EQ(state_.last_run.has_value(), c.checked_again) << c.exit;
    ASSERT_TRUE(state_.repair_note);
    // The composer returns nothing without a run, so the note's place in the text can be checked
    // only when the checks ran again.
    if (c.checked_again) {
      auto text = compose_troubleshoot_report(state_, "abc1234");
      EXPECT_NE(text->find("\n\nRepair action\n- " + *state_.repair_note + "\n\nCurrent checks\n"), std::string::npos);
    }
  }
  // When no exit code is available the outcome is picked from the error text, so these wordings
  // are part of the contract.
  EXPECT_EQ(repair_outcome_for_error("could not run repair-network command"), RepairOutcome::CouldNotRun);
  EXPECT_EQ(repair_outcome_for_error("repair-network command timed out"), RepairOutcome::Incomplete);
  EXPECT_EQ(repair_outcome_for_error("repair-network command Cancelled"), RepairOutcome::Cancelled);
}

TEST_F(TroubleshootWorkers, CancelledRunSendsNothingAndClearsTheState) {
  // `exec` replaces the shell with sleep, so stopping the process ends the sleep itself instead of
  // leaving it behind as a child.
  tray::testing::FakeEngine engine("exec sleep 30");
  ASSERT_TRUE(start_troubleshoot(state_, {command(engine, {"troubleshoot"}), std::nullopt}));
  const auto run = state_.troubleshoot_run;
  cancel_troubleshooting(state_);
  // Cancelling moves the run number on, which marks the outstanding worker's result as belonging
  // to an older run.
  EXPECT_EQ(state_.troubleshoot_run, run + 1);
  EXPECT_TRUE(state_.worker) << "reaped later by the pump";
  pump_until_idle();
  EXPECT_FALSE(state_.last_run) << "a stopped worker's result is ignored";
  EXPECT_FALSE(compose_troubleshoot_report(state_, "x"));
}

TEST_F(TroubleshootWorkers, EngineFailureBecomesNineInconclusiveRows) {
  // This script is not passed through fmt, so the braces reach the shell as an empty JSON object.
  // The failed exit must still yield a full set of rows, not an absent run.
  tray::testing::FakeEngine engine("echo '{}'; exit 1");
  ASSERT_TRUE(start_troubleshoot(state_, {command(engine, {"troubleshoot"}), std::nullopt}));
  pump_until_idle();
  ASSERT_TRUE(state_.last_run);
  EXPECT_EQ(state_.last_run->checks, failed_check_rows(kChecksRunFailure));
  auto text = compose_troubleshoot_report(state_, "x");
  EXPECT_NE(text->find("Summary: Some checks could not be completed.\n"), std::string::npos);
}

TEST_F(TroubleshootWorkers, UploadOutcomeReachesOnlyTheRunItWasSentFor) {
  // Stands in for a finished run, so the upload has something to belong to without starting an
  // engine.
  state_.last_run = TroubleshootRun{1, failed_check_rows("x"), {}, {}};
  // Nothing listens there: the upload fails.
  ASSERT_TRUE(start_report_upload(state_, {"report", "ws://127.0.0.1:1/ws", "token", std::nullopt}));
  EXPECT_EQ(state_.report_upload_status, ReportUploadStatus::Sending);
  EXPECT_FALSE(start_report_upload(state_, {"report", "ws://127.0.0.1:1/ws", "token", std::nullopt}));
  pump_until_idle();
  EXPECT_EQ(state_.report_upload_status, ReportUploadStatus::Failed);

  // A run that moved on while the upload ran: its outcome is dropped.
  ASSERT_TRUE(start_report_upload(state_, {"report", "ws://127.0.0.1:1/ws", "token", std::nullopt}));
  // Imitates a new run starting before the first pump. Idle differs from the Failed that the
  // upload would report, so an outcome delivered to the wrong run would show.
  ++state_.troubleshoot_run;
  state_.report_upload_status = ReportUploadStatus::Idle;
  pump_until_idle();
  EXPECT_EQ(state_.report_upload_status, ReportUploadStatus::Idle);
}

TEST(TroubleshootReportText, SummarySentenceAndSupportReference) {
  TroubleshootState state;
  // The run and the state carry different notes, and the state's must win. With no failing check,
  // the failed latest connection alone decides the summary sentence; switching it to Established
  // below turns the sentence positive.
  state.last_run = TroubleshootRun{5, {}, {{"No session logs yet. Try a stream, then run Troubleshoot again."},
                                           LatestConnection{1, ConnectionOutcome::Failed}}, "run note"};
  state.support_reference = std::string(32, 'a');
  state.repair_note = "state note";
  auto text = *compose_troubleshoot_report(state, "b");
  EXPECT_NE(text.find("Build: b\nSupport reference: " + std::string(32, 'a') + "\n\nSummary: Basic checks passed. Your "
                      "last connection needs attention.\n\nRepair action\n- state note\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Recent diagnostics\n- No session logs yet. Try a stream, then run Troubleshoot again.\n"),
            std::string::npos);
  state.last_run->summary.latest->outcome = ConnectionOutcome::Established;
  EXPECT_NE(compose_troubleshoot_report(state, "b")->find("Summary: Everything checked looks good.\n"), std::string::npos);
}

}  // namespace
}  // namespace tandor::tray
