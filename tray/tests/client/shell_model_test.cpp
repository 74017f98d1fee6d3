// The shell's own rules on the model: navigation clicks, notices and their expiry on the pump's
// timer, and what the model starts with.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/ui/host.hpp"
#include "platform/ui/window.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/client/app_model.hpp"
#include "tray/src/client/event_pump.hpp"
#include "tray/src/client/model_ops.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// Checks the rules that act on the model without any view: which click a move between screens
// makes, how notices replace each other, what the pump does on its timer, and how build_app_model
// turns loaded files and variables into a first state. Most tests call a function on a model with
// a manual clock and read the fields back. The pump task tests also go through an offscreen
// window, where time passes only when advance() moves the clock and then runs the timers. The last
// test calls the pump directly and follows a picker worker's stop request across ticks.
TEST(NavigationClick, FollowsTheTableOfMoves) {
  // Rows: from; columns: to; -1 where from == to.
  constexpr std::array<std::array<int, 6>, 6> kTable{{
      {-1, 0, 0, 0, 0, 0},
      {1, -1, 0, 0, 0, 0},
      {1, 1, -1, 0, 0, 0},
      {1, 1, 0, -1, 1, 0},
      {1, 1, 0, 0, -1, 0},
      {0, 1, 0, 0, 0, -1},
  }};
  for (int from = 0; from < 6; ++from) {
    for (int to = 0; to < 6; ++to) {
      // The diagonal is skipped, so the table makes no promise for a move to the same screen.
      if (from == to) continue;
      // The indexes are cast to Screen, so the rows and columns follow the order of its
      // enumerators; reordering them means reordering the table. The moves are not symmetric: 3 to
      // 4 expects 1, while 4 to 3 expects 0.
      EXPECT_EQ(navigation_click(static_cast<Screen>(from), static_cast<Screen>(to)), kTable[from][to])
          << from << " -> " << to;
    }
  }
}

TEST(Notices, ErrorNoticePlaysTheCueFirstAndTheNewestWins) {
  ManualClock clock;
  Tandor model(clock);
  std::vector<std::string> seen_at_cue;
  model.hooks.play_cue = [&](SoundCue c) {
    EXPECT_EQ(c, SoundCue::ErrorAlert);
    // Stores what the model showed while the cue played. Finding "saved" there proves that the cue
    // comes before the new notice is set.
    seen_at_cue.push_back(model.notice ? model.notice->text : "");
  };
  show_notice(model, NoticeKind::Success, "saved");
  // With 3 s gone, the old deadline lies 1 s ahead and the new one 4 s ahead, so the check below
  // tells a renewed deadline from an inherited one.
  clock.advance(3s);
  show_error_notice(model, "failed");
  EXPECT_EQ(seen_at_cue, std::vector<std::string>{"saved"});
  EXPECT_EQ(model.notice->text, "failed");
  EXPECT_EQ(model.notice->kind, NoticeKind::Error);
  EXPECT_EQ(model.notice->deadline, clock.monotonic_now() + 4s);
  // An error-kind notice through the plain setter makes no sound.
  show_notice(model, NoticeKind::Error, "quiet");
  // Still the one cue from show_error_notice: the sound belongs to that function and not to the
  // Error kind.
  EXPECT_EQ(seen_at_cue.size(), 1u);
}

// Hosts the pump task in an offscreen window with an empty root. The window is declared after the
// host and the clock it refers to, and is made active before the task starts, because clicks are
// played only for an active window.
class PumpTaskTest : public ::testing::Test {
 protected:
  PumpTaskTest() {
    model->root_focus = ui::FocusHandle();
    model->hooks.play_click = [this](std::uint8_t c) { clicks.push_back(c); };
    window.set_active(true);
    run_event_pump_task(window, model);
  }
  // Both steps are needed, in this order: moving the clock makes timers due, and run_timers then
  // fires them.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    window.run_timers();
  }

  ManualClock clock;
  ui::OffscreenHost host;
  ui::Window window{host, clock, [](ui::Window&) { return ui::div(); }};
  std::shared_ptr<Tandor> model = std::make_shared<Tandor>(clock);
  std::vector<std::uint8_t> clicks;
};

TEST_F(PumpTaskTest, NoticeGoesAtTheFirstTickAtOrPastItsDeadline) {
  show_notice(*model, NoticeKind::Info, "hello");
  advance(3500ms);  // ticks at 0.5 s steps, the deadline is 4 s
  EXPECT_TRUE(model->notice);
  // At 3.999 s no tick is due and the deadline has not passed, so the notice must still be there.
  advance(499ms);
  EXPECT_TRUE(model->notice);
  const int updates = host.updates;
  // The tick at 4 s falls exactly on the deadline, which already counts as expired; waiting for a
  // later time would keep the notice for another 500 ms.
  advance(1ms);
  EXPECT_FALSE(model->notice);
  // Removing the notice has to ask the host for an update, or the window would go on showing it.
  EXPECT_GT(host.updates, updates);
}

TEST_F(PumpTaskTest, TickThatChangesNothingDoesNotRedraw) {
  // Lets the first tick pass before counting, so that only ticks on a settled model are measured.
  advance(500ms);
  const int updates = host.updates;
  advance(500ms);
  advance(500ms);
  EXPECT_EQ(host.updates, updates);
}

TEST_F(PumpTaskTest, LeavingAnEmptyWatchingListClicksBackOnlyWhileActive) {
  model->screen = Screen::Watching;
  advance(500ms);
  // No watch sessions exist, so the tick leaves the Watching screen by itself and plays the click
  // for going back.
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{1});

  window.set_active(false);
  model->screen = Screen::Watching;
  advance(500ms);
  EXPECT_EQ(model->screen, Screen::Home);
  // The inactive window makes the same move to Home, but the count stays at one because the click
  // is left out.
  EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(PumpTaskTest, EndsWhenTheModelIsGone) {
  advance(500ms);
  // Establishes that a next tick was armed, without which the final check would prove nothing.
  ASSERT_EQ(host.next_wake, clock.monotonic_now() + 500ms);
  // Drops the test's only reference. The model goes away here only if the running task does not
  // keep it alive itself.
  model.reset();
  advance(500ms);
  // The tick found no model and armed no further tick.
  EXPECT_EQ(host.next_wake, clock.monotonic_now());
}

// Sets only the fallback relay; everything else keeps its default, and each test fills in just
// what it is about.
AppModelStart plain_start() {
  AppModelStart start;
  start.default_relay = "wss://relay.example/ws";
  return start;
}

TEST(BuildAppModel, DefaultsWithoutFiles) {
  ManualClock clock;
  AppModelStart start = plain_start();
  start.system_language = Language::BrazilianPortuguese;
  auto model = build_app_model(clock, start);
  EXPECT_EQ(model->screen, Screen::SignIn);
  EXPECT_FALSE(model->notice);
  EXPECT_EQ(model->quality, 1u);
  EXPECT_EQ(model->fps, 60u);
  EXPECT_TRUE(model->audio_haptics);
  // With no stored preferences the system language is taken over.
  EXPECT_EQ(model->language, Language::BrazilianPortuguese);
  EXPECT_EQ(model->relay_url, "wss://relay.example/ws");
}

TEST(BuildAppModel, RelayFromTheVariableEvenWhenEmpty) {
  ManualClock clock;
  AppModelStart start = plain_start();
  start.server_variable = "";
  // A variable that is set but empty still wins over default_relay, so being set is what counts,
  // not having text.
  EXPECT_EQ(build_app_model(clock, start)->relay_url, "");
}

TEST(BuildAppModel, BothLoadFailuresInOneNoticeSessionFirst) {
  ManualClock clock;
  AppModelStart start = plain_start();
  // Both errors have a cause, since this notice must print the whole chain joined by colons,
  // unlike the join notice, which shows the outer message alone.
  start.session = std::unexpected(Error("parse session /x/session.json").caused_by(Error("line 1")));
  start.preferences.error = Error("parse preferences /x/preferences.json").caused_by(Error("line 1"));
  auto model = build_app_model(clock, start);
  ASSERT_TRUE(model->notice);
  EXPECT_EQ(model->notice->text,
            "Could not load session: parse session /x/session.json: line 1; could not load preferences: parse preferences "
            "/x/preferences.json: line 1");
  EXPECT_EQ(model->notice->kind, NoticeKind::Error);
  EXPECT_EQ(model->notice->deadline, clock.monotonic_now() + 4s);
}

// Goes through the real loader: each case puts something unreadable at the preferences path, loads
// it and builds a model from the result. The notice has to begin with the failure, contain the
// cause and end with the place where the file was kept.
TEST(BuildAppModel, AnUnreadablePreferencesFileIsNamedWithItsCauseAndWhereItWasKept) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    // Searched for anywhere in the notice. For the repeated key, naming the key is enough and the
    // parser's wording stays free.
    std::string cause;
  };
  const std::vector<Case> cases{
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }, ": Is a directory. "},
      {"a repeated key", [](const std::filesystem::path& p) { std::ofstream(p) << R"({"quality": 1, "quality": 2})"; },
       "quality"},
  };
  for (const Case& c : cases) {
    tandor::testing::TempFolder home;
    tandor::testing::ScopedEnv env;
    // Set before load_preferences, which finds its file through APPDATA; each case has its own
    // folder, so a file moved aside by one cannot be met by the next.
    env.set("APPDATA", home.path().c_str());
    const std::filesystem::path file = home.path() / "tandor" / "preferences.json";
    std::filesystem::create_directories(file.parent_path());
    c.make(file);
    ManualClock clock;
    AppModelStart start = plain_start();
    // An empty optional is a successful load that found no session, so the notice speaks of
    // preferences alone.
    start.session = std::optional<Session>{};
    start.preferences = load_preferences(clock);
    auto model = build_app_model(clock, start);
    ASSERT_TRUE(model->notice) << c.what;
    const std::string& text = model->notice->text;
    EXPECT_TRUE(text.starts_with("Could not load preferences: ")) << text;
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    // Stops here when no path was recorded, since the lines below dereference it.
    ASSERT_TRUE(start.preferences.moved_aside_to) << c.what;
    EXPECT_TRUE(text.ends_with("The unreadable file was kept as " + *start.preferences.moved_aside_to + ".")) << text;
    EXPECT_TRUE(std::filesystem::exists(*start.preferences.moved_aside_to)) << c.what;
  }
}

TEST(BuildAppModel, SignedInAccountTakesTheStoredPeopleAsSuggestions) {
  ManualClock clock;
  AppModelStart start = plain_start();
  start.session = Session{"t", "42", "me", std::nullopt};
  // Values out of range are corrected, not refused: quality 9 becomes 3 and 90 fps becomes 60.
  start.preferences.preferences.quality = 9;
  start.preferences.preferences.fps = 90;
  for (int i = 0; i < 120; ++i) start.preferences.preferences.friends.push_back(Friend{std::to_string(i), "p", std::nullopt});
  auto model = build_app_model(clock, start);
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_EQ(model->quality, 3u);
  EXPECT_EQ(model->fps, 60u);
  EXPECT_TRUE(model->preferences.friends.empty());
  ASSERT_EQ(model->friends_state.people_seen.size(), 100u);
  // Of the 120 stored people the last 100 are kept, so ids 0 to 19 drop out and the list starts at
  // "20".
  EXPECT_EQ(model->friends_state.people_seen.front().id, "20");
  // The same list is stored under account id "42", while the old shared friends list is emptied,
  // so the people now belong to that account.
  EXPECT_EQ(model->preferences.friend_accounts.at("42").suggestions, model->friends_state.people_seen);
}

TEST(BuildAppModel, RemovesLeftoverHandOffFoldersOnly) {
  tandor::testing::TempFolder temp;
  const auto root = temp.path() / "tandor-updates";
  // The inner folder makes the leftover non-empty, so the removal has to be recursive.
  std::filesystem::create_directories(root / "tandor-update-AbC123" / "inner");
  std::ofstream(root / "notes.txt") << "keep";
  AppModelStart start = plain_start();
  start.temp_dir = temp.path();
  ManualClock clock;
  // The returned model is dropped; clearing the folder is a side effect of building it.
  build_app_model(clock, start);
  EXPECT_FALSE(std::filesystem::exists(root / "tandor-update-AbC123"));
  EXPECT_TRUE(std::filesystem::exists(root / "notes.txt"));
}

}  // namespace
}  // namespace tandor::tray

namespace tandor::tray {
namespace {

TEST(PickerStop, LeavingShareAsksThePickerToStopOnceInTheSameTick) {
  ManualClock clock;
  Tandor model(clock);
  model.screen = Screen::Share;
  // Shared with the worker's lambda, so the flag stays valid for as long as the thread reads it.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // A worker that winds down only when the test lets it, so the pump sees it still running.
  model.picker.picker_worker = start_worker<PickerEvent>(kPickerWorker, [release](WorkerContext<PickerEvent>) {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  pump_background_events(model);
  // While the Share screen is shown, a tick leaves the picker running.
  EXPECT_FALSE(model.picker.picker_worker->cancelled());

  model.screen = Screen::Home;
  pump_background_events(model);
  // The worker is asked to stop but stays in its slot, as its thread has not ended yet.
  ASSERT_TRUE(model.picker.picker_worker);
  EXPECT_TRUE(model.picker.picker_worker->cancelled());
  const auto first_request = clock.monotonic_now();
  EXPECT_EQ(model.picker.picker_worker->stop_requested_at, first_request);
  clock.advance(3s);
  pump_background_events(model);
  ASSERT_TRUE(model.picker.picker_worker);
  // A later tick must not renew the time of the request: a limit counted from it would move ahead
  // with every tick and not be reached.
  EXPECT_EQ(model.picker.picker_worker->stop_requested_at, first_request);
  // The worker does not look at its stop flag, so without this its loop would go on for good.
  release->store(true);
}

}  // namespace
}  // namespace tandor::tray
