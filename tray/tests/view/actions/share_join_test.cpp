// Sharing a source and joining by a copied code, pressed through the window, with the fake engine
// reporting the argument vector it was started with.

#include <fmt/format.h>
#include <signal.h>

#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/actions/actions_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using Argv = std::vector<std::string>;

// Expected after `--server` in each argument vector below. These tests never set the model's relay
// address, so this must stay equal to the fixture's.
constexpr const char* kRelay = "ws://127.0.0.1:9/ws";

class ShareJoinTest : public ActionsFixture {
 protected:
  ShareJoinTest() { window.resize({480, 1400}, 1); }

  // The Watching screen with one viewer window open, and `text` on the clipboard.
  void watching_with_clipboard(std::string text) {
    model->screen = Screen::Watching;
    // A viewer is added only when none is open, so a test can call this in a loop and still count
    // on a single session from here.
    if (model->watch_sessions.empty())
      model->watch_sessions.push_back(WatchSession{running_child(), "AAA-222", kRelay, 0, false, false, 1});
    // The text is captured by value because the hook runs at the later press, after this parameter
    // is gone.
    model->hooks.clipboard_text = [text] { return text; };
  }
};

TEST_F(ShareJoinTest, ACopiedCodeIsTrimmedRaisedAndHandedOverAsOneArgument) {
  watching_with_clipboard("  abc-234 ");
  show_notice(*model, NoticeKind::Info, "older");
  click("join-another");
  EXPECT_EQ(engine_argv("watch"), (Argv{"watch", "--code", "ABC-234", "--server", kRelay, "--cascade", "1", "--profile", "friend"}));
  // Stops the test here on a failure, since the next line indexes the second session.
  ASSERT_EQ(model->watch_sessions.size(), 2u);
  EXPECT_EQ(model->watch_sessions[1].code, "ABC-234");
  // A join that starts takes the older notice away.
  EXPECT_FALSE(model->notice);
  EXPECT_EQ(model->screen, Screen::Watching);
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{2}) << "the join's own click, once";
}

// Two texts are told apart: one for a clipboard that is blank once trimmed, so " \n\t" counts as
// empty, and one for a clipboard that holds something other than a single code.
TEST_F(ShareJoinTest, ClipboardsWithoutAStreamCodeGiveTheNoticeAndStartNothing) {
  const std::string empty = "Copy a friend's stream code first, then press Join with a code.";
  const std::string no_code =
      "Your clipboard doesn't hold a stream code yet. Copy one like ABC-234, then press Join with a code.";
  struct Case {
    std::string clipboard;
    std::string notice;
  };
  // The whole trimmed text has to be one code. "ABC234" lacks the hyphen and "ABC-2345" has a
  // character too many, while the last rows hold a valid code with more around it, which is
  // refused and not cut down to the code.
  const std::vector<Case> cases{
      {"", empty},
      {" \n\t", empty},
      {"ABC234", no_code},
      {"ABC-2345", no_code},
      {"ABI-234", no_code},  // I is not in the alphabet
      {"ABC 234", no_code},
      {"-ABC-234", no_code},
      {"ABC-234 --server ws://127.0.0.1:1/ws", no_code},
      {"ABC-234\nXYZ-789", no_code},
  };
  for (const Case& c : cases) {
    watching_with_clipboard(c.clipboard);
    click("join-another");
    ASSERT_TRUE(model->notice) << c.clipboard;
    EXPECT_EQ(model->notice->text, c.notice) << c.clipboard;
    EXPECT_EQ(model->notice->kind, NoticeKind::Info);
  }
  // Counted after the loop, so one start in any of the cases fails the test. The one session left
  // is the viewer the helper opened.
  EXPECT_EQ(watch_starts, 0);
  EXPECT_EQ(model->watch_sessions.size(), 1u);
  EXPECT_TRUE(cues.empty());
  EXPECT_TRUE(clicks.empty());
}

TEST_F(ShareJoinTest, PickingASourceStartsHostWithItsWindowThePresetAndTheRate) {
  struct Case {
    WindowTarget target;
    const char* id;
    std::uint64_t quality;
    std::uint32_t fps;
    std::vector<Friend> friends;
    Argv argv;
  };
  // Quality 0 keeps the source's own size, 800x600. Quality 1 brings the 3840x2160 screen down to
  // 1920x1080, half of each side. The entry with hwnd 0 is pressed by the id "display", the others
  // by "w" and their number. With no friends `--visible-to` is left out altogether.
  const std::vector<Case> cases{
      {{4242, "Notes", "notes", 800, 600}, "w4242", 0, 120, {},
       {"host", "--hwnd", "4242", "--server", kRelay, "--codec", "auto", "--fps", "120", "--scale", "800x600"}},
      {{0, "Entire screen", "", 3840, 2160}, "display", 1, 60, {},
       {"host", "--hwnd", "0", "--server", kRelay, "--codec", "auto", "--fps", "60", "--scale", "1920x1080"}},
      // Everyone in the friend list, in its order, as one argument.
      {{4242, "Notes", "notes", 800, 600}, "w4242", 0, 60, {{"72", "Ben", {}}, {"71", "Ann", {}}},
       {"host", "--hwnd", "4242", "--server", kRelay, "--codec", "auto", "--fps", "60", "--scale", "800x600", "--visible-to",
        "72,71"}},
  };
  for (const Case& c : cases) {
    model->screen = Screen::Share;
    model->quality = c.quality;
    model->fps = c.fps;
    model->friends_state.friends = c.friends;
    model->picker.source_targets = {c.target};
    // Even an error notice must be gone once a share starts.
    show_notice(*model, NoticeKind::Error, "older");
    // Cleared each round because the check below wants exactly one click, and the "stop" press of
    // the round before comes after that check.
    clicks.clear();
    click(c.id);
    EXPECT_EQ(engine_argv("host"), c.argv) << c.id;
    EXPECT_EQ(model->screen, Screen::Streaming);
    EXPECT_FALSE(model->notice);
    EXPECT_EQ(clicks, std::vector<std::uint8_t>{0});
    ASSERT_TRUE(model->chosen_source);
    EXPECT_EQ(model->chosen_source->title, c.target.title);
    // Ends this share so that the next case starts with none running. The recorded arguments are
    // then removed, so the next round cannot match against this round's vector.
    click("stop");
    std::filesystem::remove(engine.folder() / "argv-host");
  }
}

TEST_F(ShareJoinTest, PickingAnotherSourceWhileSharingReplacesTheRunningShare) {
  model->screen = Screen::Share;
  model->picker.source_targets = {{11, "Notes", "notes", 800, 600}, {12, "Board", "board", 640, 480}};
  click("w11");
  ASSERT_TRUE(model->host_session);
  // The pid has to be kept now: after the second pick `host_session` holds the new engine's
  // process.
  const pid_t first = model->host_session->process.pid();
  // Set by hand, so that the second pick has a code to clear.
  model->shown_share_code = "AAA-222";

  model->screen = Screen::Share;
  click("w12");
  EXPECT_EQ(host_starts, 2);
  ASSERT_TRUE(model->host_session);
  EXPECT_NE(model->host_session->process.pid(), first);
  // With signal 0 this is only a lookup, and -1 means the first engine has been reaped as well as
  // ended.
  EXPECT_EQ(::kill(first, 0), -1) << "the first share's engine still runs";
  ASSERT_TRUE(model->chosen_source);
  EXPECT_EQ(model->chosen_source->title, "Board");
  EXPECT_FALSE(model->shown_share_code) << "the first share's code is shown for the second";
  EXPECT_EQ(model->screen, Screen::Streaming);
}

TEST_F(ShareJoinTest, AShareThatCannotStartStaysOnTheShareScreenWithAnErrorNotice) {
  struct Case {
    const char* what;
    WindowTarget target;
    bool runtime;
    std::string notice;
  };
  // The two cases fail for different reasons: the first has an empty runtime search, the second
  // has the runtime in place but a negative window id.
  const std::vector<Case> cases{
      {"no media runtime", {7, "Notes", "notes", 800, 600}, false,
       "The media runtime that ships with tandor is missing. Reinstalling tandor will restore it."},
      {"a window id that no listing gives", {-7, "Notes", "notes", 800, 600}, true, "Could not start streaming: invalid window"},
  };
  for (const Case& c : cases) {
    model->screen = Screen::Share;
    // Set in both cases, so the empty search of the first does not carry over and hide the window
    // id failure of the second.
    model->runtime_search = c.runtime ? RuntimeSearch{runtime.path(), {}} : RuntimeSearch{};
    model->picker.source_targets = {c.target};
    cues.clear();
    // For hwnd -7 this presses the element "w-7".
    click(fmt::format("w{}", c.target.hwnd));
    EXPECT_EQ(model->screen, Screen::Share) << c.what;
    ASSERT_TRUE(model->notice) << c.what;
    EXPECT_EQ(model->notice->text, c.notice);
    EXPECT_EQ(cues, std::vector<SoundCue>{SoundCue::ErrorAlert}) << c.what;
  }
  // Both failures come before any engine is started, and the error cue is the only sound they
  // make.
  EXPECT_EQ(host_starts, 0);
  EXPECT_TRUE(clicks.empty());
}

// Unlike the cases above, the runtime and the window id are not at fault here; the engine's own
// program is missing.
TEST_F(ShareJoinTest, AShareWhoseEngineWillNotStartSaysWhyInTheNotice) {
  // A client folder without the engine beside it: the system's reason ends the notice.
  model->hooks.engine_command = [this] { return engine_command_for(runtime.path() / "tandor-tray", RuntimeSearch{}); };
  model->screen = Screen::Share;
  model->picker.source_targets = {{7, "Notes", "notes", 800, 600}};
  click("w7");
  ASSERT_TRUE(model->notice);
  // The text is a chain from the outermost step inwards: the share, then the binary, then the
  // system's wording for a missing file.
  EXPECT_EQ(model->notice->text, "Could not start streaming: could not start the tandor binary: No such file or directory");
  EXPECT_EQ(model->screen, Screen::Share);
  // A failed start leaves no session behind, so the model does not count as sharing.
  EXPECT_FALSE(model->host_session);
}

}  // namespace
}  // namespace tandor::tray::testing
