// The troubleshooting panel's controls pressed through the window: a run of the fake engine, its
// cancel, an engine that cannot be prepared, and a report sent to the real relay.

#include <fmt/format.h>

#include "tray/src/troubleshoot/logs/log_event_filter.hpp"
#include "tray/src/view/troubleshoot_actions.hpp"
#include "tray/tests/troubleshoot/report_relay.hpp"
#include "tray/tests/view/actions/actions_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRelay = "ws://127.0.0.1:9/ws";

// The engine's report with every check passing.
std::string passing_report() {
  // One entry for each known check, built from the same table the tray uses, so a check added
  // there is in the report too. The doubled braces are fmt's escape for literal ones.
  std::vector<std::string> checks;
  for (const CheckIdentity& c : kTroubleshootChecks) checks.push_back(fmt::format(R"({{"id":"{}","status":"pass","detail":"ok"}})", c.id));
  return fmt::format(R"({{"schema":2,"checks":[{}]}})", fmt::join(checks, ","));
}

// A result whose firewall check failed and can be repaired.
TroubleshootRun blocked_firewall() {
  // Starts from a full set of failed rows and alters only the last, which is the firewall's. A
  // failed, repairable row is what the tests rely on to press "repair-network".
  TroubleshootRun run{1, failed_check_rows("x"), {}, {}};
  run.checks.back().status = CheckStatus::Fail;
  run.checks.back().repairable = true;
  return run;
}

class TroubleshootActionsTest : public ActionsFixture {
 protected:
  TroubleshootActionsTest() {
    model->screen = Screen::Settings;
    window.resize({480, 3000}, 1);
  }

  // Must be called before the press that starts the engine. The stream is a temporary, closed at
  // the end of the statement, so the file is complete by then.
  void engine_reports(const std::string& report) { std::ofstream(engine.folder() / "report") << report << "\n"; }

  // Reaps the panel's workers until `done`, in real time; nothing else of the pump runs.
  bool reap_until(const std::function<bool()>& done) {
    // Up to 1500 rounds with a 20 ms sleep, so it gives up after about 30 seconds. The driven
    // clock handed to the pump stands still meanwhile, so timing measured on it does not move.
    for (int i = 0; i < 1500; ++i) {
      pump_troubleshooting(model->troubleshoot, clock);
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The pump lets go of the worker once it has finished, so an empty slot marks the end of a run,
  // cancelled or not.
  bool checks_ended() {
    return reap_until([this] { return !model->troubleshoot.worker; });
  }

  // A shorthand into the model the base fixture has already built. It stays valid only while the
  // test keeps that same model object.
  TroubleshootState& t = model->troubleshoot;
};

TEST_F(TroubleshootActionsTest, RunStartsTheChecksAndTheSameButtonCancelsThenWaitsAsStopping) {
  show_notice(*model, NoticeKind::Info, "older");
  click("run-troubleshoot");
  ASSERT_TRUE(t.worker);
  EXPECT_FALSE(t.repairing);
  EXPECT_FALSE(model->notice);
  EXPECT_EQ(engine_argv("troubleshoot"), (std::vector<std::string>{"troubleshoot", "--server", kRelay}));
  EXPECT_TRUE(has_text("Cancel", "run-troubleshoot"));

  click("run-troubleshoot");
  // Both parts are checked before the next line reads the instant, which would otherwise come from
  // an empty optional.
  ASSERT_TRUE(t.worker && t.worker->stop_requested_at);
  const auto first_stop = *t.worker->stop_requested_at;
  EXPECT_TRUE(has_text("Stopping…", "run-troubleshoot"));
  // Without this step a second stop would record the same instant, and the check below could not
  // tell it from the first.
  clock.advance(1s);
  click("run-troubleshoot");
  press_run_troubleshoot(*model);  // the handler itself, past the panel's disabled button
  EXPECT_EQ(*t.worker->stop_requested_at, first_stop) << "a stop keeps its first instant";
  // Starting, cancelling and pressing again are all silent, unlike the repair, which clicks.
  EXPECT_TRUE(clicks.empty());

  ASSERT_TRUE(checks_ended());
  EXPECT_FALSE(t.last_run) << "a cancelled run delivers nothing";
  EXPECT_TRUE(has_text("Troubleshoot", "run-troubleshoot"));

  // The same panel runs again after the cancel, which shows that the stopped worker left nothing
  // that blocks a new run.
  engine_reports(passing_report());
  click("run-troubleshoot");
  ASSERT_TRUE(checks_ended());
  ASSERT_TRUE(t.last_run);
  EXPECT_EQ(t.last_run->checks.size(), 9u);
  EXPECT_EQ(t.last_run->checks.back().status, CheckStatus::Pass);
  EXPECT_EQ(t.report_upload_status, ReportUploadStatus::Ready);
  EXPECT_TRUE(has_text("Run again", "run-troubleshoot"));
}

TEST_F(TroubleshootActionsTest, AnEngineThatCannotBePreparedBecomesNineRowsThatCouldNotBeChecked) {
  // The hook fails, so there is no command to start at all and both buttons must answer without a
  // worker.
  model->hooks.engine_command = [] { return Result<process::ChildCommand>(fail("no parent directory")); };
  // Leftovers of an earlier, already sent run are planted here, so that the checks below can see
  // each one replaced or cleared.
  t.last_run = blocked_firewall();
  t.report_upload_status = ReportUploadStatus::Sent;
  t.support_reference = std::string(32, 'a');
  t.repair_note = "Repair action: earlier";
  show_notice(*model, NoticeKind::Info, "kept");

  click("repair-network");
  EXPECT_FALSE(t.worker);
  EXPECT_EQ(t.repair_message, "Could not start the repair. Please try again.");
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{2});

  // The wall clock is set to a value with odd milliseconds: `generated_at` must carry the same
  // 1700000000123, so it counts milliseconds since the epoch and does not round to seconds.
  clock.set_wall(std::chrono::system_clock::time_point(1'700'000'000'123ms));
  const std::uint64_t run_before = t.troubleshoot_run;
  click("run-troubleshoot");
  EXPECT_FALSE(t.worker);
  ASSERT_TRUE(t.last_run);
  EXPECT_EQ(t.last_run->generated_at, 1'700'000'000'123u);
  EXPECT_EQ(t.last_run->checks, failed_check_rows(kChecksRunFailure));
  EXPECT_EQ(t.report_upload_status, ReportUploadStatus::Ready);
  EXPECT_FALSE(t.support_reference);
  EXPECT_FALSE(t.repair_message);
  EXPECT_FALSE(t.repair_note);
  // The run number moves on even though no engine was started.
  EXPECT_GT(t.troubleshoot_run, run_before);
  ASSERT_TRUE(model->notice);
  // A run that starts clears the notice, as the first test shows; one that cannot be prepared
  // leaves it alone.
  EXPECT_EQ(model->notice->text, "kept");
  EXPECT_TRUE(has_text("Send report", "send-troubleshoot-report"));

  // The repair's command prepares, its verification's does not.
  int prepared = 0;
  // The counter is compared before it is raised: the first call sees 0 and gets a command, and
  // each later call fails.
  model->hooks.engine_command = [this, &prepared]() -> Result<process::ChildCommand> {
    if (prepared++ == 0) return engine_command_for(engine.client(), RuntimeSearch{});
    return fail("no parent directory");
  };
  t.last_run = blocked_firewall();
  click("repair-network");
  // Both commands are asked for within the one press, and the repair is not started when its
  // verification cannot be prepared.
  EXPECT_FALSE(t.worker);
  EXPECT_EQ(t.repair_message, "Could not run verification checks. Please try again.");
}

TEST_F(TroubleshootActionsTest, FixConnectionRunsTheRepairThenTheChecks) {
  engine_reports(passing_report());
  // Gives the panel the repairable row before the press.
  t.last_run = blocked_firewall();
  click("repair-network");
  ASSERT_TRUE(t.worker);
  EXPECT_TRUE(t.repairing);
  EXPECT_EQ(engine_argv("repair-network"), std::vector<std::string>{"repair-network"});
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{2});
  press_run_troubleshoot(*model);
  EXPECT_TRUE(t.worker->stop_requested_at) << "the run button stops a repair too";
}

class ReportToRelayTest : public TroubleshootActionsTest {
 protected:
  void SetUp() override {
    // Done in `SetUp` because a fatal assertion returns from its function, which a constructor
    // does not allow. If the relay fails to start, the lines below do not run.
    ASSERT_NO_FATAL_FAILURE(reports.start());
    model->relay_url = reports.relay_url();
    // The token is the relay's own, so the upload is made as a user it knows.
    model->session = Session{reports.token, "5", "Ana", {}};
    engine_reports(passing_report());
  }

  // A fresh run of the fake engine, then "Send report" until the relay has answered.
  std::string run_and_send() {
    click("run-troubleshoot");
    // These are EXPECT checks because the function returns a value, and gtest's fatal ones need a
    // void function.
    EXPECT_TRUE(checks_ended());
    EXPECT_EQ(t.report_upload_status, ReportUploadStatus::Ready);
    click("send-troubleshoot-report");
    EXPECT_TRUE(t.upload_worker);
    EXPECT_TRUE(has_text("Sending…", "troubleshoot-report-status"));
    // The upload has a worker slot of its own, reaped by the same pump as the checks.
    EXPECT_TRUE(reap_until([this] { return !t.upload_worker; }));
    EXPECT_EQ(t.report_upload_status, ReportUploadStatus::Sent) << "relay said: " << reports.relay->err();
    return t.support_reference.value_or("");
  }

  ReportRelay reports;
};

TEST_F(ReportToRelayTest, AReportIsSentOnceAndANewRunMakesANewOne) {
  const std::string first = run_and_send();
  // Fatal, because the id is used next to look the report up in the relay.
  ASSERT_TRUE(is_report_id(first)) << first;
  auto stored = reports.stored_report(first);
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_NE(stored->find("Tandor troubleshoot report"), std::string::npos);
  EXPECT_TRUE(has_text("Report sent. Thank you!", "troubleshoot-report-status"));

  // The same report is not sent again: not from the panel, nor by the handler itself.
  click("send-troubleshoot-report");
  press_send_troubleshoot_report(*model);
  EXPECT_FALSE(t.upload_worker);
  EXPECT_EQ(t.support_reference, first);

  // The new run takes the status from Sent back to Ready, which the helper checks before it sends.
  const std::string second = run_and_send();
  EXPECT_TRUE(is_report_id(second)) << second;
  EXPECT_NE(second, first);
  EXPECT_TRUE(reports.stored_report(second));
}

}  // namespace
}  // namespace tandor::tray::testing
