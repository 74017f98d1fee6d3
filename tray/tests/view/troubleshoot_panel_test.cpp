/*
 * Checks what the troubleshooting panel in Settings shows and does for a given model state. Each
 * test fills model->troubleshoot by hand rather than running the real checks, often with
 * passing_run and one check altered, then reads texts, colours and bounds from the view by element
 * id. Busy states come from real worker threads placed in the worker and upload_worker slots. The
 * upload slot stays filled after its thread ends until pump_troubleshooting empties it, so
 * finish_upload has to run before a test expects the idle labels again.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <fstream>
#include <thread>

#include "tests/support/temp_folder.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/troubleshoot/troubleshoot_report.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// The fixture sets its wall clock to this instant, and the log events are dated relative to it, so
// the ages in the expected texts don't depend on the real time.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// One line of a session log. The payload goes in as raw JSON, so a string has to bring its own
// quotes: R"("Connected")", not "Connected".
std::string event(std::uint64_t at, std::string_view kind, std::string_view payload) {
  // The doubled braces are fmt's escape for literal ones; the single pairs take the arguments.
  return fmt::format(R"({{"at_unix_ms":{},"event":"{}","role":"watch","build":"{}","elapsed_ms":1,"payload":{}}})", at, kind,
                     "0123456789abcdef0123456789abcdef01234567", payload);
}

// A run in which every known check passed, in the order of kTroubleshootChecks. Tests that alter
// checks.back() and then look at the firewall row rely on the firewall being last in that list.
TroubleshootRun passing_run() {
  TroubleshootRun run;
  for (const CheckIdentity& c : kTroubleshootChecks) run.checks.push_back({c.id, c.label, CheckStatus::Pass, "ok", false});
  return run;
}

// The window is far taller than the 660 px at which the settings list is known to scroll, which
// leaves the panel room to lie open below the other settings.
class TroubleshootPanelTest : public testing::ViewFixture {
 protected:
  TroubleshootPanelTest() {
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)));
    model->screen = Screen::Settings;
    window.resize({480, 3000}, 1);
  }

  // The resolved colour of the first text `text` inside the element `id`.
  std::optional<ui::Color> text_colour(const std::string& text, const std::string& id) {
    // Renders first, so that a model change made just before the call is in the nodes searched. If
    // no text matches, the result is empty and differs from every colour, so a comparison fails
    // instead of crashing.
    render();
    for (const ui::FrameNode* n : nodes_under(id))
      if (n->element->kind() == ui::Element::Kind::Text && n->element->text_content() == text) return n->text.color;
    return std::nullopt;
  }

  // Pumps until the upload worker has been reaped, with a real-time limit.
  void finish_upload() {
    // At most 400 rounds of 25 ms, about 10 s. The wait is in real time because the upload runs on
    // its own thread, which the fixture's clock doesn't drive.
    for (int i = 0; i < 400 && model->troubleshoot.upload_worker; ++i) {
      std::this_thread::sleep_for(25ms);
      pump_troubleshooting(model->troubleshoot, clock);
    }
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_FALSE(model->troubleshoot.upload_worker);
  }
};

TEST_F(TroubleshootPanelTest, LastConnectionComesFromTheLogFolder) {
  struct Case {
    std::vector<std::string> log;  // empty: no log at all
    std::string headline;
    std::string detail;
  };
  // Ages are cut down to whole units: 90 s reads as "1 min ago." and 25 h as "1 days ago." An
  // event 60 s ahead of the clock gets no age but the future clock wording.
  const std::vector<Case> cases{
      {{event(kNow - 90000, "peer-connection-state", R"("Connected")")}, "Connection established", "1 min ago."},
      {{event(kNow - 25 * 3600000ull, "ice-state", R"("Failed")")}, "The last stream had a problem",
       "1 days ago. This was the last recorded attempt. Try your stream again."},
      {{event(kNow - 7200000, "ice-state", R"("New")")}, "No completed connection check yet", "2 h ago."},
      {{event(kNow + 60000, "peer-connection-state", R"("Connected")")}, "Connection established",
       "recorded with a future clock."},
      {{}, "No completed connection check yet", "Try a stream, then run Troubleshoot again."},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the log of one case can't be read by the next, and the case
    // without a log finds the folder empty.
    tandor::testing::TempFolder folder;
    if (!c.log.empty()) {
      // The stream lives only in this block: it is flushed and closed before
      // summarize_session_logs reads the file.
      std::ofstream out(folder.path() / "tandor-media-7.jsonl");
      for (const std::string& line : c.log) out << line << "\n";
    }
    std::atomic<bool> cancel{false};
    TroubleshootRun run = passing_run();
    run.summary = summarize_session_logs(folder.path(), cancel, clock);
    model->troubleshoot.last_run = std::move(run);
    EXPECT_EQ(texts("troubleshoot-connection"), (std::vector<std::string>{c.headline, c.detail})) << c.detail;
  }
}

// The English row is expected to show this sentence unchanged. The Portuguese one translates the
// words around it but keeps the status "400 Bad Request" and the reason in parentheses as the
// server gave them.
constexpr std::string_view kNotUpgradedDetail =
    "The server answered 400 Bad Request (Connection header did not include 'upgrade') instead of upgrading the "
    "connection to a WebSocket; a proxy in front of the relay must pass WebSocket upgrades on.";

TEST_F(TroubleshootPanelTest, EachCheckRowShowsItsStatusWordAndTheHintForThatState) {
  using enum CheckStatus;
  // With the default detail "ok", the hint follows from the check's id and status alone. The cases
  // that pass a detail of their own show which of those change the hint: an unreadable firewall
  // keeps a fixed hint, while kNoFirewallDetail replaces it.
  struct Case {
    std::string_view id;
    CheckStatus status;
    bool repairable;
    Language language;
    // A passing check has no hint, so its list holds one line.
    std::vector<std::string> lines;  // the row's first line, then its hint
    std::string_view detail = "ok";  // the engine's detail for the check
  };
  const Language en = Language::English;
  const std::vector<Case> cases{
      {"runtime", Fail, false, en, {"Tandor setup · Needs attention", "Restart or reinstall Tandor, then try again."}},
      {"capture", Inconclusive, false, en, {"Screen sharing · Could not check", "Try this check again in a moment."}},
      {"encoder", Fail, false, en, {"Sending video · Needs attention", "Try reinstalling Tandor or updating your graphics driver."}},
      {"decoder", Pass, false, en, {"Playing video · Looks good"}},
      {"audio", Fail, false, en, {"Sound · Needs attention", "Restart or reinstall Tandor, then try again."}},
      {"signalling", Fail, false, en, {"Tandor connection · Needs attention", "Check your internet connection, then try again."}},
      {"stun", Inconclusive, false, en, {"Network check · Could not check", "Try again, or try another network."}},
      {"ice", Fail, false, en, {"Connection options · Needs attention", "Try again, or try another network."}},
      {"firewall", Fail, false, en,
       {"Connection settings · Needs attention", "Your Windows settings need attention. Send a report for help."}},
      {"firewall", Inconclusive, false, en,
       {"Connection settings · Could not check", "Connection settings could not be verified. Send a report for help."},
       "Firewall diagnostic data could not be read."},
      // Nothing was inspected here: no report to ask for, in either language.
      {"firewall", Inconclusive, false, en, {"Connection settings · Could not check", std::string(kNoFirewallDetail)},
       kNoFirewallDetail},
      {"firewall", Inconclusive, false, Language::BrazilianPortuguese,
       {"Configurações de conexão · Não foi possível verificar", std::string(kNoFirewallDetailPortuguese)}, kNoFirewallDetail},
      // On a Wayland desktop the engine says what can be shared, and the row says it too.
      {"capture", Inconclusive, false, en,
       {"Screen sharing · Could not check",
        "This is a Wayland desktop: windows of X11 programs can be shared; the whole screen and windows of Wayland "
        "programs cannot."},
       kWaylandCaptureDetail},
      {"capture", Inconclusive, false, Language::BrazilianPortuguese,
       {"Compartilhamento de tela · Não foi possível verificar",
        "Esta é uma área de trabalho Wayland: janelas de programas X11 podem ser compartilhadas; a tela inteira e "
        "janelas de programas Wayland não podem."},
       kWaylandCaptureDetail},
      // A proxy that keeps the upgrade back: the engine names the answer and the mend.
      {"signalling", Fail, false, en,
       {"Tandor connection · Needs attention", std::string(kNotUpgradedDetail)}, kNotUpgradedDetail},
      {"signalling", Fail, false, Language::BrazilianPortuguese,
       {"Conexão do Tandor · Precisa de atenção",
        "O servidor respondeu 400 Bad Request (Connection header did not include 'upgrade') em vez de passar a "
        "conexão para WebSocket; um proxy na frente do relay precisa repassar os upgrades de WebSocket."},
       kNotUpgradedDetail},
      {"gpu", Fail, false, en, {" · Needs attention", "Try again."}},
      {"gpu", Inconclusive, false, en, {" · Could not check", "Try this check again in a moment."}},
      {"stun", Fail, false, Language::BrazilianPortuguese, {"Teste de rede · Precisa de atenção", "Tente de novo, ou use outra rede."}},
  };
  for (const Case& c : cases) {
    TroubleshootRun run = passing_run();
    auto row = std::find_if(run.checks.begin(), run.checks.end(), [&](const TroubleshootCheck& k) { return k.id == c.id; });
    // An id without a row in passing_run is added at the end. The row must be taken from insert's
    // result, as inserting invalidates the old end iterator. The label "GPU" given here is not
    // expected on screen: the gpu cases begin with " · ", so the row's name doesn't come from the
    // label.
    if (row == run.checks.end()) row = run.checks.insert(run.checks.end(), TroubleshootCheck{c.id, "GPU", Pass, "", false});
    row->status = c.status;
    row->repairable = c.repairable;
    row->detail = std::string(c.detail);
    model->troubleshoot.last_run = std::move(run);
    // The model is shared by all cases, so the language is set each time; otherwise a Portuguese
    // case would carry over into the next.
    model->language = c.language;
    const std::string id = "check-" + std::string(c.id);
    EXPECT_EQ(texts(id), c.lines) << c.lines[0];
    // Green is for a pass only: a check that could not be completed has the same red as a failed
    // one.
    EXPECT_EQ(text_colour(c.lines[0], id), ui::Color::rgb(c.status == Pass ? 0x22C55E : 0xEF4444)) << c.lines[0];
    if (c.lines.size() > 1) {
      EXPECT_EQ(text_colour(c.lines[1], id), ui::Color::rgb(0x99948A)) << c.lines[1];
    }
    // No case here is repairable, so even the failed firewall must not offer the repair.
    EXPECT_FALSE(shown("repair-network")) << c.lines[0];
  }
}

TEST_F(TroubleshootPanelTest, ARepairableFirewallFailureOffersFixConnectionUnderItsHint) {
  TroubleshootRun run = passing_run();
  run.checks.back().status = CheckStatus::Fail;
  run.checks.back().repairable = true;
  model->troubleshoot.last_run = run;
  const std::vector<std::string> lines = texts("check-firewall");
  // Stops here if the hint is missing, since the next lines index up to lines[2].
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Connection settings · Needs attention");
  EXPECT_EQ(lines[1], "Select Fix connection to check and update Windows settings.");
  EXPECT_EQ(lines[2], "Windows may ask for permission.");
  // The Fix row sits inside the firewall row, below its hint.
  const auto fix = window.bounds_of("repair-network");
  const auto row = window.bounds_of("check-firewall");
  ASSERT_TRUE(fix && row);
  EXPECT_GE(fix->y, row->y);
  EXPECT_LE(fix->y + fix->height, row->y + row->height);
  // More than 20 px below the row's top, so a button placed level with the status line would fail.
  EXPECT_GT(fix->y, window.bounds_of("check-firewall")->y + 20);
}

TEST_F(TroubleshootPanelTest, CopyReportPutsTheReportOnTheClipboard) {
  model->troubleshoot.last_run = passing_run();
  // The body returns at once, but the filled worker slot is what makes the run count as active.
  model->troubleshoot.worker = start_worker<TroubleshootEvent>(kTroubleshootWorker, [](WorkerContext<TroubleshootEvent>) {});
  click("copy-troubleshoot");  // also while a run is active
  const auto report = compose_troubleshoot_report(model->troubleshoot, short_build_id(client_build_id()));
  ASSERT_TRUE(report);
  EXPECT_EQ(clipboard, *report);
  // The comparison above would also hold for two equally incomplete reports; this looks for real
  // content.
  EXPECT_NE(clipboard.find("Connection settings"), std::string::npos);
  ASSERT_TRUE(model->notice);
  EXPECT_EQ(model->notice->text, "Troubleshooting report copied.");
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{3});
}

TEST_F(TroubleshootPanelTest, SendReportStartsOneUploadAndShowsItsResult) {
  model->troubleshoot.last_run = passing_run();
  click("send-troubleshoot-report");
  // Without a session the click only sets the status text and starts no worker.
  EXPECT_FALSE(model->troubleshoot.upload_worker);
  EXPECT_TRUE(has_text("Sign in to send a report.", "troubleshoot-report-status"));

  // Nothing listens on this port: the upload fails, and Send is offered again.
  model->session = Session{"token", "u1", "Ann", {}};
  model->relay_url = "ws://127.0.0.1:9/ws";
  click("send-troubleshoot-report");
  ASSERT_TRUE(model->troubleshoot.upload_worker);
  EXPECT_TRUE(has_text("Sending…", "send-troubleshoot-report"));
  EXPECT_TRUE(has_text("Cancel", "run-troubleshoot"));
  click("send-troubleshoot-report");  // disabled while sending: no second upload, no click
  // Three presses, two entries: the signed-out one and the one that started the upload. The press
  // on the disabled button adds none.
  EXPECT_EQ(clicks, (std::vector<std::uint8_t>{2, 2}));
  finish_upload();
  EXPECT_TRUE(has_text("Could not send the report. Please try again.", "troubleshoot-report-status"));
  EXPECT_TRUE(has_text("Send report", "send-troubleshoot-report"));
}

TEST_F(TroubleshootPanelTest, FixConnectionOnlyForARepairableFirewallFailure) {
  TroubleshootRun run = passing_run();
  run.checks.back().status = CheckStatus::Fail;
  model->troubleshoot.last_run = run;
  EXPECT_FALSE(shown("repair-network"));
  // The status stays Fail from above; only this flag changes, so it alone brings up the button.
  model->troubleshoot.last_run->checks.back().repairable = true;
  EXPECT_TRUE(has_text("Fix connection", "repair-network"));
  model->troubleshoot.worker = start_worker<TroubleshootEvent>(kTroubleshootWorker, [](WorkerContext<TroubleshootEvent>) {});
  // The worker slot makes the panel busy; this flag makes it say that it is fixing.
  model->troubleshoot.repairing = true;
  EXPECT_TRUE(has_text("Fixing connection settings…", "troubleshoot-status"));
  EXPECT_TRUE(has_text("Fixing…", "repair-network"));
  click("repair-network");  // disabled while busy
  EXPECT_TRUE(clicks.empty());
  // Only asks for the stop. The slot stays filled, so the panel shows "Stopping…", on the send
  // button too, though no upload is running.
  request_worker_stop(model->troubleshoot.worker, clock);
  EXPECT_TRUE(has_text("Stopping…", "repair-network"));
  EXPECT_TRUE(has_text("Stopping…", "send-troubleshoot-report"));
}

TEST_F(TroubleshootPanelTest, RunButtonDuringAnUploadStopsItAndStartsNoRun) {
  model->troubleshoot.last_run = passing_run();
  // Runs until cancelled, so the upload can't end by itself before the click, and finish_upload
  // succeeds only if the click really set the cancel flag.
  model->troubleshoot.upload_worker = start_worker<UploadResult>(kTroubleshootUploadWorker, [](WorkerContext<UploadResult> c) {
    while (!c.cancel->load()) std::this_thread::sleep_for(5ms);
  });
  click("run-troubleshoot");
  EXPECT_FALSE(model->troubleshoot.worker);
  ASSERT_TRUE(model->troubleshoot.upload_worker->stop_requested_at);
  const auto first = *model->troubleshoot.upload_worker->stop_requested_at;
  for (const char* id : {"troubleshoot-status", "run-troubleshoot", "send-troubleshoot-report", "troubleshoot-report-status"})
    EXPECT_TRUE(has_text("Stopping…", id)) << id;
  // Moves the clock so that a second stop request would record a later time than first and be
  // noticed below.
  clock.advance(1s);
  click("run-troubleshoot");  // disabled while stopping
  EXPECT_EQ(*model->troubleshoot.upload_worker->stop_requested_at, first);
  EXPECT_FALSE(model->troubleshoot.worker);
  finish_upload();
  EXPECT_TRUE(has_text("Send report", "send-troubleshoot-report"));
  EXPECT_TRUE(has_text("Run again", "run-troubleshoot"));
  EXPECT_TRUE(texts("troubleshoot-report-status").empty());  // a cancel is not a failed send
}

}  // namespace
}  // namespace tandor::tray
