// Every screen drawn in both languages and written out as PNG files for review.

#include <QImage>

#include "tray/src/client/notice.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using namespace std::chrono_literals;

// Draws through the window, model and clock the base fixture holds. The single test keeps one
// model throughout, so whatever is set for an early picture is still there for the later ones
// unless it is reset, and the order of the groups matters.
class ScreenshotsTest : public ViewFixture {
 protected:
  // Renders once so that entry animations start, moves the test clock 2 s past them, then returns
  // a second render as the picture. The model is left on that screen and language.
  QImage settled(Screen screen, Language language) {
    model->screen = screen;
    model->language = language;
    render();
    clock.advance(2s);
    return window.render();
  }
};

TEST_F(ScreenshotsTest, EveryScreenInBothLanguages) {
  const std::filesystem::path out = TANDOR_SCREENSHOT_DIR;
  std::filesystem::create_directories(out);
  model->picker.source_targets = {{0, "Entire screen", "", 1920, 1080},
                                  {11, "Notes", "notepad.exe", 800, 600},
                                  {12, "A very long window title that does not fit in its card", "game.exe", 800, 600}};
  ChildSessionState hosting;
  hosting.share_code = "ABC-234";
  hosting.viewer_labels = {"Ana", "Bruno"};
  // Neither session is cleared later, so both stay in the model for the settings and overlay
  // pictures too.
  model->host_session.emplace(running_child(hosting));
  model->chosen_source = WindowTarget{11, "Notes", "notepad.exe", 800, 600};
  model->watch_sessions.push_back(WatchSession{running_child(), "QRS-789", "", 0, false, false, 1});
  model->update.state = UpdateIsCurrent{};

  struct Shot {
    Screen screen;
    const char* name;
  };
  for (const Shot shot : {Shot{Screen::SignIn, "signin"}, Shot{Screen::Home, "home"}, Shot{Screen::Share, "share"},
                          Shot{Screen::Streaming, "streaming"}, Shot{Screen::Watching, "watching"},
                          Shot{Screen::Settings, "settings"}}) {
    const QImage en = settled(shot.screen, Language::English);
    const QImage pt = settled(shot.screen, Language::BrazilianPortuguese);
    // An expectation, not an assertion: when the two images are equal the test fails but goes on,
    // and both PNGs are still written for a look.
    EXPECT_NE(en, pt) << shot.name << ": the language changed nothing";
    // QImage picks the format from the file suffix and returns false when it cannot write, so an
    // unwritable directory fails the test.
    EXPECT_TRUE(en.save(QString::fromStdString((out / (std::string(shot.name) + "-en.png")).string())));
    EXPECT_TRUE(pt.save(QString::fromStdString((out / (std::string(shot.name) + "-pt-BR.png")).string())));
  }

  // Settings signed in, with the results of a run, tall enough to show the whole column.
  model->session = Session{"t", "10", "Marina", std::nullopt};
  TroubleshootRun run;
  // One passing result for each known check, then three are changed by position. The highest index
  // used is 8, so the table needs at least nine checks.
  for (const CheckIdentity& c : kTroubleshootChecks) run.checks.push_back({c.id, c.label, CheckStatus::Pass, "", false});
  run.checks[1].status = CheckStatus::Inconclusive;
  run.checks[6].status = CheckStatus::Fail;
  run.checks[8].status = CheckStatus::Fail;
  // Check 6 fails without a repair and check 8 with one, so the picture holds both kinds of
  // failure.
  run.checks[8].repairable = true;
  model->troubleshoot.last_run = std::move(run);
  window.resize({480, 1900}, 1);
  const QImage en = settled(Screen::Settings, Language::English);
  const QImage pt = settled(Screen::Settings, Language::BrazilianPortuguese);
  EXPECT_NE(en, pt);
  EXPECT_TRUE(en.save(QString::fromStdString((out / "settings-signed-in-en.png").string())));
  EXPECT_TRUE(pt.save(QString::fromStdString((out / "settings-signed-in-pt-BR.png").string())));
  // Goes back to a 660 px high window and drops the session, so the overlay pictures do not
  // inherit the tall, signed-in state.
  window.resize({480, 660}, 1);
  model->session.reset();

  // The overlay over Home: an update on offer and an error notice.
  model->update.state = UpdateOffered{UpdateOffer{SemanticVersion{1, 6, 0, {}, {}}, "https://127.0.0.1:1/i", "AB", ""}};
  for (Language language : {Language::English, Language::BrazilianPortuguese}) {
    show_error_notice(*model, "Could not connect. Open Settings > Troubleshooting to check your connection.");
    model->screen = Screen::Home;
    model->language = language;
    render();
    clock.advance(300ms);
    const QImage overlay = window.render();
    EXPECT_TRUE(overlay.save(QString::fromStdString(
        (out / (std::string("overlay-") + (is_portuguese(language) ? "pt-BR" : "en") + ".png")).string())));
  }
}

}  // namespace
}  // namespace tandor::tray::testing
