// Joining a stream by its code: what is refused with which notice, and what a join opens.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/temp_folder.hpp"
#include "tray/src/client/join_stream.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"

namespace tandor::tray {
namespace {

// Joins streams by code on a model whose hooks record instead of acting: sound cues, clicks and
// viewer starts land in vectors. The fixture gives that model a media runtime folder, a relay
// address and the Settings screen, so a plain join can succeed. Tests call join_stream_by_code and
// then compare the recorded vectors with the notice, screen and watch sessions left on the model.
// Clearing runtime_search or start_works turns the same call into one of the two failures.
class JoinStreamTest : public ::testing::Test {
 protected:
  JoinStreamTest() {
    // The folder layout is what lets the runtime search succeed through client_folder; with an
    // empty RuntimeSearch the same join ends in the missing runtime notice.
    std::filesystem::create_directories(runtime.path() / "gstreamer" / "bin");
    model.runtime_search.client_folder = runtime.path();
    model.relay_url = "ws://127.0.0.1:9/ws";
    model.screen = Screen::Settings;
    model.hooks.play_cue = [this](SoundCue c) { cues.push_back(c); };
    model.hooks.play_click = [this](std::uint8_t c) { clicks.push_back(c); };
    model.hooks.start_watch = [this](const std::string& code, const std::string&, std::size_t cascade) -> Result<EngineChild> {
      // The attempt is recorded before start_works is looked at, so an empty starts list means the
      // hook was not reached at all, not that a start failed.
      starts.push_back(code + " " + std::to_string(cascade));
      if (!start_works) return std::unexpected(Error("could not start the tandor binary").caused_by(Error("No such file")));
      return testing::running_child();
    };
  }
  // The placeholder text turns an absent notice into a readable mismatch instead of a read of an
  // empty optional.
  std::string notice() const { return model.notice ? model.notice->text : "<none>"; }

  tandor::testing::TempFolder runtime;
  // Declared before model, which is constructed from it; members are initialised in declaration
  // order.
  ManualClock clock;
  Tandor model{clock};
  std::vector<SoundCue> cues;
  std::vector<std::uint8_t> clicks;
  std::vector<std::string> starts;
  bool start_works = true;
};

// The own code is stored as QWN-234 and typed as qwn-234, so the text has to be raised before it
// is compared. A text of spaces, a tab and the wide space U+3000 counts as empty, not as a
// malformed code.
TEST_F(JoinStreamTest, RefusalsAreInfoNoticesAndStartNothing) {
  model.preferences.own_codes = {"QWN-234"};
  struct Case {
    const char* text;
    const char* notice;
  };
  const std::vector<Case> cases{
      {"", "Copy a friend's stream code first, then press Join with a code."},
      {" \t\u3000 ", "Copy a friend's stream code first, then press Join with a code."},
      {"ABC234", "Your clipboard doesn't hold a stream code yet. Copy one like ABC-234, then press Join with a code."},
      {"ABI-234", "Your clipboard doesn't hold a stream code yet. Copy one like ABC-234, then press Join with a code."},
      {"qwn-234", "That's your own stream code. Share it with a friend so they can join you."},
  };
  for (const Case& c : cases) {
    join_stream_by_code(model, c.text);
    EXPECT_EQ(notice(), c.notice) << c.text;
    EXPECT_EQ(model.notice->kind, NoticeKind::Info);
  }
  EXPECT_TRUE(starts.empty());
  EXPECT_TRUE(cues.empty());
}

TEST_F(JoinStreamTest, CodeIsTrimmedAndRaisedThenOpensAViewerFromSettings) {
  join_stream_by_code(model, "  abc-234\n");
  // The recorded text is the code, a space and the cascade index, here 0 for the first viewer.
  EXPECT_EQ(starts, std::vector<std::string>{"ABC-234 0"});
  ASSERT_EQ(model.watch_sessions.size(), 1u);
  EXPECT_EQ(model.watch_sessions[0].code, "ABC-234");
  EXPECT_EQ(model.watch_sessions[0].retries_left, 1);
  EXPECT_EQ(model.screen, Screen::Watching);
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{2});
  EXPECT_FALSE(model.notice);

  join_stream_by_code(model, "ABC-234");
  EXPECT_EQ(notice(), "You're already watching ABC-234. It's in your viewer windows.");
  join_stream_by_code(model, "XYZ-789");
  // Index 1 follows the one viewer already open: the repeated ABC-234 in between was answered with
  // a notice and took no place in the cascade.
  EXPECT_EQ(starts.back(), "XYZ-789 1");
}

TEST_F(JoinStreamTest, FromHomeTheScreenStays) {
  model.screen = Screen::Home;
  join_stream_by_code(model, "ABC-234");
  EXPECT_EQ(model.screen, Screen::Home);
}

TEST_F(JoinStreamTest, MissingRuntimeAndFailedStartAreErrorsWithTheCue) {
  model.runtime_search = RuntimeSearch{};
  join_stream_by_code(model, "ABC-234");
  EXPECT_EQ(notice(), "The media runtime that ships with tandor is missing. Reinstalling tandor will restore it.");
  // The runtime is looked for before the start hook runs, so this refusal records no attempt.
  EXPECT_TRUE(starts.empty());

  model.runtime_search.client_folder = runtime.path();
  start_works = false;
  join_stream_by_code(model, "ABC-234");
  // The notice carries the outer message alone; the cause "No such file" attached by the hook is
  // not shown.
  EXPECT_EQ(notice(), "could not start the tandor binary");
  EXPECT_EQ(model.notice->kind, NoticeKind::Error);
  // One cue for each of the two failed joins.
  EXPECT_EQ(cues, (std::vector<SoundCue>{SoundCue::ErrorAlert, SoundCue::ErrorAlert}));
  EXPECT_TRUE(model.watch_sessions.empty());
}

}  // namespace
}  // namespace tandor::tray
