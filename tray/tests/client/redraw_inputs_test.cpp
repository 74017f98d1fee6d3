// What the event pump compares to decide on a redraw: every value the views show of the model
// changes the fingerprint, and a tick that changes one of them redraws an inactive window.

#include <gtest/gtest.h>

#include <QImage>

#include <functional>

#include "tray/src/client/event_pump.hpp"
#include "tray/src/client/notice.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// Checks the redraw decision from two sides: model_view_fingerprint must differ after a change to
// something shown, and pump_background_events must return true on the tick where the shown state
// changed. The table test takes a fingerprint of a fresh model, applies one change and compares.
// The tick test moves a manual clock and reads the pump's result, each tick being judged against
// the one before. The helper here builds a worker handle around an empty result channel without
// starting a thread, which is enough for the model to look busy.
template <class T>
WorkerHandle<T> idle_worker() {
  auto [sender, receiver] = make_result_channel<T>();
  return WorkerHandle<T>{std::make_shared<std::atomic<bool>>(false), std::nullopt, std::nullopt, std::move(receiver),
                         std::nullopt};
}

// Starts signed in with one friend, since several table entries change or refer to that account or
// friend "2". The model sits behind a shared_ptr so that a test can swap in a fresh one on the
// same clock.
class RedrawInputsTest : public ::testing::Test {
 protected:
  RedrawInputsTest() {
    model->session = Session{"t", "1", "Me", std::nullopt};
    model->friends_state.friends = {Friend{"2", "Ana", std::nullopt}};
  }
  ManualClock clock;
  std::shared_ptr<Tandor> model = std::make_shared<Tandor>(clock);
};

TEST_F(RedrawInputsTest, EveryValueTheViewsShowChangesTheFingerprint) {
  // The input text only labels a failure; change edits the model in place.
  struct Case {
    const char* input;
    std::function<void(Tandor&)> change;
  };
  const Case cases[] = {
      {"update status", [](Tandor& m) { m.update.state = UpdateChecking{}; }},
      {"account name", [](Tandor& m) { m.session->name = "Me again"; }},
      {"share code", [](Tandor& m) { m.shown_share_code = "ABC-234"; }},
      {"suggestion", [](Tandor& m) { m.friends_state.people_seen = {Friend{"9", "Cy", std::nullopt}}; }},
      {"friend menu", [](Tandor& m) { m.friend_menu = FriendMenu{.friend_id = "2", .friend_name = "Ana"}; }},
      {"notice", [](Tandor& m) { show_notice(m, NoticeKind::Info, "hello"); }},
      {"presence error", [](Tandor& m) { m.presence.error = presence::PresenceError(presence::SessionExpired{}); }},
      {"viewer count", [](Tandor& m) { m.last_viewer_count = 2; }},
      {"viewer windows", [](Tandor& m) { m.watch_sessions.push_back(WatchSession{testing::running_child(), "QRS-789", "", 0, false, false, 1}); }},
      {"sources", [](Tandor& m) { m.picker.source_targets.push_back(WindowTarget{11, "Notes", "notes", 800, 600}); }},
      {"thumbnails", [](Tandor& m) { m.picker.source_thumbnails[11] = std::make_shared<QImage>(4, 4, QImage::Format_ARGB32); }},
      {"friends", [](Tandor& m) { m.friends_state.friends.push_back(Friend{"3", "Bo", std::nullopt}); }},
      {"friend avatars", [](Tandor& m) { m.friends_state.friend_avatars["2"] = std::make_shared<const AvatarPicture>(); }},
      {"friend lists", [](Tandor& m) { m.friends_state.friend_lists.incoming.push_back(Contact{"4", "Di", std::nullopt, "r1"}); }},
      {"troubleshooting", [](Tandor& m) { ++m.troubleshoot.troubleshoot_changes; }},
      {"signing in", [](Tandor& m) {
         // Only the process handle is moved into the login session; the rest of the child is
         // dropped at the end of the lambda.
         EngineChild child = testing::running_child();
         m.login_session.emplace(LoginChild{std::make_shared<LoginText>(), {}, std::move(child.process)});
       }},
      {"own avatar", [](Tandor& m) { m.avatar_image = AvatarPicture{}; }},
      {"hosting", [](Tandor& m) { m.host_session.emplace(testing::running_child()); }},
      {"picker busy", [](Tandor& m) { m.picker.picker_worker = idle_worker<PickerEvent>(); }},
      {"picker loading", [](Tandor& m) { m.picker.picker_loading = true; }},
      {"source picture", [](Tandor& m) { m.chosen_thumbnail = std::make_shared<QImage>(4, 4, QImage::Format_ARGB32); }},
      {"code copied", [](Tandor& m) { m.code_copied_at = m.now(); }},
      {"troubleshoot running", [](Tandor& m) { m.troubleshoot.worker = idle_worker<TroubleshootEvent>(); }},
      {"language", [](Tandor& m) { m.language = Language::BrazilianPortuguese; }},
      {"screen", [](Tandor& m) { m.screen = Screen::Settings; }},
  };
  for (const Case& c : cases) {
    // A new model for each entry keeps changes from piling up, so a difference can come only from
    // the entry being tested. It repeats the constructor's setup, which "account name" relies on
    // when it writes through m.session.
    model = std::make_shared<Tandor>(clock);
    model->session = Session{"t", "1", "Me", std::nullopt};
    model->friends_state.friends = {Friend{"2", "Ana", std::nullopt}};
    const ViewFingerprint before = model_view_fingerprint(*model);
    // Comes before the change on purpose: a fingerprint that differed on every capture would pass
    // the inequality below without noticing anything.
    EXPECT_EQ(model_view_fingerprint(*model), before) << c.input << ": two captures of one model differ";
    c.change(*model);
    EXPECT_NE(model_view_fingerprint(*model), before) << c.input;
  }
}

TEST_F(RedrawInputsTest, APickerWorkerThatStopsEndsTheCapturingPlaceholders) {
  model->picker.picker_worker = idle_worker<PickerEvent>();
  const ViewFingerprint running = model_view_fingerprint(*model);
  // The same worker stays in the slot and only its stop time is set, so a fingerprint that
  // recorded just whether a picker worker exists would miss this.
  model->picker.picker_worker->stop_requested_at = model->now();
  EXPECT_NE(model_view_fingerprint(*model), running);
}

TEST_F(RedrawInputsTest, ATickRedrawsWhenTimeChangedWhatIsShownSinceTheTickBefore) {
  // Signed out and on Home, a tick has nothing to fetch or start.
  model = std::make_shared<Tandor>(clock);
  // The replacement model has no session or friends, unlike the fixture's.
  model->screen = Screen::Home;
  model->update.state = UpdateIsCurrent{};
  model->update.last_success_at = model->now();
  // The whole test advances the clock by 62 s, so a check due in six hours cannot start and
  // disturb the results.
  model->update.next_check = model->now() + 6h;
  (void)pump_background_events(*model);
  // The tick above set the state to compare with; this one finds nothing changed.
  EXPECT_FALSE(pump_background_events(*model));
  clock.advance(30s);
  EXPECT_FALSE(pump_background_events(*model)) << "still \"just now\"";
  clock.advance(30s);
  // 30 s + 30 s makes one full minute since last_success_at, where the wording changes although no
  // field of the model did.
  EXPECT_TRUE(pump_background_events(*model)) << "now \"1 minute ago\"";
  // The change is reported once: the previous tick's state is now the one compared with.
  EXPECT_FALSE(pump_background_events(*model));
  // Two seconds after a copy of the share code, "Copied to clipboard" goes.
  model->code_copied_at = model->now();
  // The copied label appearing is itself a change and must be taken by a tick first, or the one at
  // 1.5 s would report it.
  EXPECT_TRUE(pump_background_events(*model));
  clock.advance(1500ms);
  EXPECT_FALSE(pump_background_events(*model));
  clock.advance(500ms);
  // 1500 ms + 500 ms reaches the two seconds exactly, and the label goes on that tick.
  EXPECT_TRUE(pump_background_events(*model));
}

}  // namespace
}  // namespace tandor::tray
