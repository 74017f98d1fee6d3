// Each screen of the main window drawn offscreen from a fake model, driven by id and by the clock.

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/desktop/animation_setting.hpp"
#include "tray/src/client/notice.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/troubleshoot_panel.hpp"
#include "tray/src/view/settings/version_line.hpp"
#include "tray/src/client/update_status_text.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using namespace std::chrono_literals;

using ScreensTest = ViewFixture;

// Sets up a fake model, draws the main window offscreen and checks what each screen shows and
// does. A test changes the model or clicks an element by id, advances a manual clock to reach an
// exact moment of an animation or timeout, then reads texts, bounds and styles from the frame.
// Sounds, the clipboard and engine starts are recorded, so effects outside the window can be
// checked too. Animations start at the frame that first shows a change, so tests render before
// they advance the clock.
float x_offset_of_content(const ui::Window& window) {
  const auto body = window.bounds_of("screen-body");
  const auto content = window.bounds_of("screen-content");
  // Content rests 20 px inside the body, so the result is 0 at rest, positive while shifted right
  // and negative while shifted left.
  return content->x - (body->x + 20);
}

TEST_F(ScreensTest, ScreenChangesSlideInFromTheSideTheBackRuleGives) {
  struct Case {
    Screen from, to;
    bool back;
  };
  // The rule is not simply the order of the enum or of visits: Streaming to Watching counts as
  // back, the reverse as forward, and leaving sign-in for Home as forward.
  for (const Case c : {Case{Screen::Settings, Screen::Home, true}, Case{Screen::Home, Screen::Settings, false},
                       Case{Screen::Streaming, Screen::Watching, true}, Case{Screen::Watching, Screen::Streaming, false},
                       Case{Screen::SignIn, Screen::Home, false}}) {
    model->screen = c.from;
    render();
    // Lets the entry of the starting screen finish, so that only the change under test moves the
    // content.
    clock.advance(1s);
    render();
    model->screen = c.to;
    render();
    EXPECT_EQ(model->screen_went_back, c.back) << int(c.from) << "->" << int(c.to);
    // No time has passed since the change, so the full 18 px shift is visible: from the left when
    // going back, from the right when going forward.
    EXPECT_NEAR(x_offset_of_content(window), c.back ? -18.0f : 18.0f, 0.5f) << int(c.from) << "->" << int(c.to);
    // By 340 ms the slide must be over and the content exactly in place.
    clock.advance(340ms);
    render();
    EXPECT_NEAR(x_offset_of_content(window), 0.0f, 0.01f);
  }
}

TEST_F(ScreensTest, TabShowsTheFocusLookAndAMousePressTakesItAway) {
  model->screen = Screen::Streaming;
  render();
  const auto back = window.bounds_of("back-streaming");
  ASSERT_TRUE(back);
  // The first Tab from the root's own focus reaches the first tab stop.
  window.key_pressed(ui::KeyEvent{{}, "tab", {}, ""});
  render();
  auto focused = window.focused();
  ASSERT_TRUE(focused);
  // Focus has to move off the root handle, which holds it after the first frame.
  EXPECT_NE(*focused, *model->root_focus);
  const ui::Color accent = ui::Color::rgb(0xFF5A1F);
  EXPECT_EQ(node("back-streaming")->element->style_ref().border_color, accent);
  window.mouse_pressed({5, 300}, ui::MouseButton::Left);
  window.mouse_released({5, 300}, ui::MouseButton::Left);
  render();
  // Checks only that the accent border is gone after a mouse press, not where the focus went.
  EXPECT_NE(node("back-streaming")->element->style_ref().border_color, accent);
}

TEST_F(ScreensTest, PickerGoesFromFindingSourcesToTheGridWithStaggeredCards) {
  model->screen = Screen::Share;
  model->picker.picker_loading = true;
  EXPECT_TRUE(has_text("FINDING SOURCES"));
  EXPECT_TRUE(has_text("Finding windows…"));
  EXPECT_TRUE(shown("display-placeholder"));

  model->picker.picker_loading = false;
  // The entry with handle 0 is the whole display. It has its own card and is not counted, so four
  // entries give "3 SOURCES AVAILABLE".
  model->picker.source_targets = {{0, "Entire screen", "", 1920, 1080},
                                  {11, "Notes", "notepad.exe", 800, 600},
                                  {12, "", "game.exe", 800, 600},
                                  {13, "Browser", "browser", 800, 600}};
  EXPECT_TRUE(has_text("3 SOURCES AVAILABLE"));
  EXPECT_TRUE(has_text("1920×1080 · includes all system audio"));
  // A window without a title is named after its program: "game.exe" becomes "Game".
  EXPECT_TRUE(has_text("Game"));
  EXPECT_FALSE(shown("display-placeholder"));
  for (const char* id : {"display", "w11", "w12", "w13"}) EXPECT_TRUE(shown(id)) << id;

  // The cards start one after another, so at 250 ms the first window card is fully opaque while
  // the third is still fading in. By 450 ms the third is done too.
  clock.advance(250ms);
  render();
  EXPECT_FLOAT_EQ(node("w11")->element->style_ref().opacity, 1.0f);
  EXPECT_LT(node("w13")->element->style_ref().opacity, 1.0f);
  clock.advance(200ms);
  render();
  EXPECT_FLOAT_EQ(node("w13")->element->style_ref().opacity, 1.0f);

  // Keeps only the display entry, which leaves no windows to list and brings up the empty text.
  model->picker.source_targets.erase(model->picker.source_targets.begin() + 1, model->picker.source_targets.end());
  EXPECT_TRUE(has_text("0 SOURCES AVAILABLE"));
  EXPECT_TRUE(has_text("No windows found"));
}

TEST_F(ScreensTest, ChoosingASourceStartsTheShareWithTheChosenQuality) {
  std::vector<std::pair<WindowTarget, HostSettings>> started;
  // Stands in for launching an engine: it records the arguments and returns a running child, so
  // the click below goes through the normal success path.
  model->hooks.start_host = [&](const WindowTarget& t, const HostSettings& s) -> Result<EngineChild> {
    started.emplace_back(t, s);
    return running_child();
  };
  std::filesystem::create_directories(config / "gstreamer" / "bin");  // the bundled media runtime
  // Points the runtime search at the folder just created, so the outcome does not depend on what
  // is installed on the machine.
  model->runtime_search.client_folder = config;
  model->screen = Screen::Share;
  // The display has no known size here, so its card says "Full display" in place of dimensions
  // such as "1920×1080".
  model->picker.source_targets = {{0, "Entire screen", "", 0, 0}, {12, "Notes", "notepad.exe", 800, 600}};
  EXPECT_TRUE(has_text("Full display · includes all system audio"));
  click("q3");
  EXPECT_EQ(model->quality, 3u);
  EXPECT_EQ(clicks.back(), 4);
  click("w12");
  // Guards the reads of the first element below, and shows that one click starts one share.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first.hwnd, 12);
  EXPECT_EQ(started[0].second.quality, 3u);
  EXPECT_EQ(model->screen, Screen::Streaming);
  EXPECT_EQ(clicks.back(), 0);
  EXPECT_TRUE(has_text("Notes"));
  EXPECT_TRUE(has_text("Starting stream…"));
  // The child has not reported a share code yet, so dots hold its place.
  EXPECT_TRUE(has_text("···-···"));
}

TEST_F(ScreensTest, StreamingShowsTheCodeCopiedForTwoSecondsAndACopyRestartsIt) {
  model->screen = Screen::Streaming;
  clipboard.clear();
  click("code");  // inert while there is no code yet
  EXPECT_TRUE(clipboard.empty());
  EXPECT_TRUE(has_text("Connecting…"));
  EXPECT_TRUE(has_text("Nobody watching yet"));

  ChildSessionState state;
  state.share_code = "ABC-234";
  state.viewer_labels = {"Ana"};
  model->host_session.emplace(running_child(state));
  // Set by hand as if the code had just been copied. The two seconds are counted from this moment.
  model->code_copied_at = clock.monotonic_now();
  EXPECT_TRUE(has_text("Streaming"));
  EXPECT_TRUE(has_text("ABC-234"));
  EXPECT_TRUE(has_text("Copied to clipboard"));
  EXPECT_TRUE(has_text("1 watching"));
  EXPECT_TRUE(has_text("Ana"));
  // Tests both sides of the limit: at 1999 ms the text still says copied, and at exactly 2000 ms
  // it has changed back.
  clock.advance(1999ms);
  EXPECT_TRUE(has_text("Copied to clipboard"));
  clock.advance(1ms);
  EXPECT_TRUE(has_text("Click to copy again"));

  click("code");
  EXPECT_EQ(clipboard, "ABC-234");
  EXPECT_EQ(clicks.back(), 3);
  // The two seconds had run out, so this text can only come from the new click having set the time
  // again.
  EXPECT_TRUE(has_text("Copied to clipboard"));

  click("stop");
  // Stopping drops the host session, returns Home and asks for both the stream-ended cue and a
  // click.
  EXPECT_FALSE(model->host_session);
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_EQ(cues.back(), SoundCue::StreamEnded);
  EXPECT_EQ(clicks.back(), 1);
}

TEST_F(ScreensTest, StreamingPreviewCentresItsPlaceholderAndCutsALongNameOnOneLine) {
  model->screen = Screen::Streaming;
  EXPECT_TRUE(has_text("Selected source", "source-name"));
  render();
  const auto well = window.bounds_of("source-preview");
  ASSERT_TRUE(well);
  EXPECT_EQ(well->height, 240.0f);
  // Looks at every text under the preview, so an extra or different label would fail as well.
  for (const ui::FrameNode* n : nodes_under("source-preview")) {
    if (n->element->kind() != ui::Element::Kind::Text) continue;
    EXPECT_EQ(n->element->text_content(), "Source preview unavailable");
    EXPECT_LT(n->rect.width, well->width / 2);  // the run's own width, not a full-width line
    // Compares midpoints. Together with the width check this shows that the text box itself is
    // centred, not a wide box with its text at the left.
    EXPECT_NEAR(n->rect.x + n->rect.width / 2, well->x + well->width / 2, 1.0f);
    EXPECT_NEAR(n->rect.y + n->rect.height / 2, well->y + well->height / 2, 1.0f);
  }
  // An empty title falls back to the program's name, here "notepad.exe" shown as "Notepad".
  model->chosen_source = WindowTarget{12, "", "notepad.exe", 800, 600};
  EXPECT_TRUE(has_text("Notepad", "source-name"));
  // The height of a short name, kept as the measure of one line.
  const float one_line = window.bounds_of("source-name")->height;
  model->chosen_source->title = "A window title " + std::string(40, 'x') + " that goes on and on and on";
  // The element still holds the full 82 characters. Cutting affects only what is drawn, so the
  // height below is what shows that the title did not wrap.
  EXPECT_TRUE(has_text(model->chosen_source->title, "source-name"));
  const auto name = window.bounds_of("source-name");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->height, one_line);
  // The name box ends well before the card's right edge, where "SOURCE PREVIEW" stays.
  EXPECT_LT(name->x + name->width, well->x + well->width - 60);
}

TEST_F(ScreensTest, AWatchRowClosesItsOwnViewerEvenAfterTheListChanged) {
  model->screen = Screen::Watching;
  model->watch_sessions.push_back(WatchSession{running_child(), "AAA-111", "", 0, false, false, 1});
  model->watch_sessions.push_back(WatchSession{running_child(), "BBB-222", "", 0, false, false, 1});
  EXPECT_TRUE(has_text("2 VIEWER WINDOWS OPEN"));
  render();
  const auto first_row = window.bounds_of("leave-watch-0");
  ASSERT_TRUE(first_row);
  // The first viewer ends between frames: the row under the pointer still belongs to it.
  std::vector<WatchSession> rest;
  // The second session is moved out before the first is dropped and the list replaced. No frame is
  // drawn in between, so the window still shows the old rows.
  rest.push_back(std::move(model->watch_sessions[1]));
  drop_engine_child(model->watch_sessions[0].child);
  model->watch_sessions = std::move(rest);
  // The press lands on the row drawn for AAA-111, while index 0 now holds BBB-222. A row that
  // closed by position would end the wrong viewer.
  press_at(first_row->center());
  ASSERT_EQ(model->watch_sessions.size(), 1u);
  EXPECT_EQ(model->watch_sessions[0].code, "BBB-222");

  EXPECT_TRUE(has_text("1 VIEWER WINDOW OPEN"));
  click("leave-watch-0");
  EXPECT_TRUE(model->watch_sessions.empty());
  // Closing the last viewer leaves nothing to show on this screen, so it goes Home.
  EXPECT_EQ(model->screen, Screen::Home);
}

TEST_F(ScreensTest, SettingsUpdateButtonFollowsThePhaseAndTheWorker) {
  struct Case {
    UpdateState state;
    bool worker;
    std::string label;
    bool available;
  };
  const UpdateOffer offer{SemanticVersion{1, 6, 0, {}, {}}, "https://127.0.0.1:1/i", "AB", ""};
  // A busy worker blocks a new check but not an offered update: the same flag gives "Check now"
  // unavailable and "Update now" available.
  const std::vector<Case> cases{
      {UpdateOff{}, false, "Check now", false},         {UpdateChecking{}, false, "Checking…", false},
      {UpdateIsCurrent{}, false, "Check now", true},    {UpdateIsCurrent{}, true, "Check now", false},
      {UpdateOffered{offer}, true, "Update now", true}, {UpdateDownloading{offer}, false, "Downloading…", false},
      {UpdateFailedState{"Update download failed"}, false, "Check now", true},
      {UpdateFailedState{"Update download failed"}, true, "Check now", false},
  };
  model->screen = Screen::Settings;
  window.resize({480, 1400}, 1);  // the whole section column in view
  model->update.store_origin = "https://127.0.0.1:1";
  for (const Case& c : cases) {
    model->update.state = c.state;
    // Cleared for every case, since the worker of the case before, or one started by its click,
    // would otherwise still count.
    model->update.worker.reset();
    // The job does nothing. It is the presence of a worker that the button rule looks at.
    if (c.worker) model->update.worker = start_worker<UpdateEvent>(kUpdateWorker, [](WorkerContext<UpdateEvent>) {});
    // The rule is checked directly first and then through the drawn button, so a failure tells
    // which of the two is wrong.
    const UpdateButton rule = update_button(model->update, ui_strings_for(Language::English));
    EXPECT_EQ(rule.label, c.label);
    EXPECT_EQ(rule.available, c.available) << c.label;
    render();
    EXPECT_TRUE(has_text(c.label, "check-updates"));
    const auto* button = node("check-updates");
    ASSERT_TRUE(button);
    const std::size_t before = clicks.size();
    click("check-updates");
    // A click sound is asked for only when the button acts, so the change in the count shows
    // whether the click was accepted.
    EXPECT_EQ(clicks.size() - before, c.available ? 1u : 0u) << c.label;
  }
}

TEST_F(ScreensTest, SettingsUpdatesRowTellsHowLongAgoTheLastCheckWas) {
  struct Case {
    std::chrono::seconds since;
    std::string text;
  };
  // The pairs sit on either side of each change of wording: 59 and 60 seconds, 119 and 120, 3599
  // and 3600. Units are rounded down and stop at hours, so a day reads "24 hours ago". A time in
  // the future, -5 s, reads "just now".
  const std::vector<Case> cases{
      {59s, "Up to date · last checked just now"},    {60s, "Up to date · last checked 1 minute ago"},
      {119s, "Up to date · last checked 1 minute ago"}, {120s, "Up to date · last checked 2 minutes ago"},
      {3599s, "Up to date · last checked 59 minutes ago"}, {3600s, "Up to date · last checked 1 hour ago"},
      {7199s, "Up to date · last checked 1 hour ago"},  {7200s, "Up to date · last checked 2 hours ago"},
      {86400s, "Up to date · last checked 24 hours ago"}, {-5s, "Up to date · last checked just now"},
  };
  model->screen = Screen::Settings;
  window.resize({480, 1400}, 1);
  model->update.state = UpdateIsCurrent{};
  for (const Case& c : cases) {
    model->update.last_success_at = clock.monotonic_now() - c.since;
    EXPECT_TRUE(has_text(c.text, "settings-group-2")) << c.text;
  }
  // With no successful check on record the row drops the "last checked" part.
  model->update.last_success_at.reset();
  EXPECT_TRUE(has_text("Up to date", "settings-group-2"));

  const UpdateOffer offer{SemanticVersion{1, 6, 0, {}, {}}, "https://127.0.0.1:1/i", "AB", ""};
  model->update.state = UpdateOffered{offer};
  EXPECT_TRUE(has_text("1.6.0 is available", "settings-group-2"));
  model->update.state = UpdateOff{};
  // A recent check is on record, yet the off state takes over the whole row.
  model->update.last_success_at = clock.monotonic_now();
  EXPECT_TRUE(has_text("Automatic updates are off in this build", "settings-group-2"));
  model->language = Language::BrazilianPortuguese;
  model->update.state = UpdateOffered{offer};
  EXPECT_TRUE(has_text("1.6.0 está disponível", "settings-group-2"));
  // A message the app knows is translated for display, although the state holds it in English.
  model->update.state = UpdateFailedState{"Update download failed"};
  EXPECT_TRUE(has_text("Falha ao baixar a atualização", "settings-group-2"));
  // An unknown message is shown as it came, with its tags as plain characters.
  model->update.state = UpdateFailedState{"Engine said <b>no</b>"};
  EXPECT_TRUE(has_text("Engine said <b>no</b>", "settings-group-2"));
}

TEST_F(ScreensTest, SettingsLanguageSwitchRelabelsAndIsSaved) {
  model->screen = Screen::Settings;
  EXPECT_TRUE(has_text("/ SETTINGS", "titlebar-brand"));
  click("settings-lang-pt-BR");
  EXPECT_EQ(model->language, Language::BrazilianPortuguese);
  EXPECT_EQ(model->selector_slide.id, "language");
  // The slide remembers the option it leaves, index 0 for English, so the marker can move from
  // there.
  EXPECT_EQ(model->selector_slide.from_index, 0u);
  EXPECT_EQ(clicks.back(), 4);
  EXPECT_TRUE(has_text("/ AJUSTES", "titlebar-brand"));
  EXPECT_TRUE(has_text("T A N D O R", "titlebar-brand"));
  // Reads the file back, which shows that the choice was written at the click and not only held in
  // the model.
  std::ifstream saved(config / "tandor" / "preferences.json");
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_NE(text.str().find("pt-BR"), std::string::npos) << text.str();
  // The selected option does nothing and plays nothing.
  const std::size_t before = clicks.size();
  click("settings-lang-pt-BR");
  EXPECT_EQ(clicks.size(), before);
}

TEST_F(ScreensTest, SettingsAccountRowShowsThePictureOrTheInitialAndSignOutStaysOnSettings) {
  // Renders first, so the answer reflects the model as it is now.
  const auto holds_image = [this](const std::string& id) {
    render();
    for (const ui::FrameNode* n : nodes_under(id))
      if (n->element->kind() == ui::Element::Kind::Image) return true;
    return false;
  };
  model->screen = Screen::Settings;
  EXPECT_EQ(texts("settings-group-0"), (std::vector<std::string>{"ACCOUNT", "Not signed in", "Sign in with Discord to share", "Sign in"}));

  model->session = Session{"t", "10", "marina", std::nullopt};
  // Without a picture the avatar shows the first letter of the name in upper case, "M" for
  // "marina".
  EXPECT_EQ(texts("account"), (std::vector<std::string>{"M", "marina", "DISCORD", "Sign out"}));
  EXPECT_FALSE(holds_image("account-avatar"));
  // Taken while the name is short, as the reference for the long name below.
  const auto short_button = window.bounds_of("so");

  AvatarPicture picture;
  // Every fourth byte is alpha. Setting it to 255 makes the picture opaque; the colour bytes are
  // left as they were.
  for (std::size_t i = 0; i < picture.bgra.size(); i += 4) picture.bgra[i + 3] = 255;
  model->avatar_image = picture;
  // The initial is gone from the texts: the picture replaces it and is not laid over it.
  EXPECT_EQ(texts("account"), (std::vector<std::string>{"marina", "DISCORD", "Sign out"}));
  EXPECT_TRUE(holds_image("account-avatar"));

  // A long name is cut on one line and leaves the button its size and place.
  model->session->name = "marina " + std::string(60, 'w') + " of the very long names";
  render();
  const auto name = window.bounds_of("account-name");
  const auto long_button = window.bounds_of("so");
  ASSERT_TRUE(name && short_button && long_button);
  EXPECT_EQ(long_button->width, short_button->width);
  EXPECT_EQ(long_button->x, short_button->x);
  EXPECT_LT(name->x + name->width, long_button->x);
  // Less than 30 px leaves no room for a second line.
  EXPECT_LT(name->height, 30.0f);

  click("so");
  EXPECT_FALSE(model->session);
  // The picture belongs to the account, so signing out clears it along with the session.
  EXPECT_FALSE(model->avatar_image);
  EXPECT_EQ(model->screen, Screen::Settings);
  EXPECT_TRUE(has_text("Not signed in", "settings-group-0"));
  click("si");
  EXPECT_EQ(model->screen, Screen::SignIn);
  EXPECT_EQ(clicks.back(), 0);
}

TEST_F(ScreensTest, SettingsFooterShowsTheVersionWithTheBuildIdShortenedOnlyWhenItIsAFullHash) {
  struct Case {
    Language language;
    std::string_view build;
    std::string line;
  };
  // Only 40 lower-case hex digits are shortened, to the first seven. The same digits in upper
  // case, a string of 39 and a plain word all stay whole.
  const std::vector<Case> cases{
      {Language::English, "0123456789abcdef0123456789abcdef01234567", "VERSION 1.5.2  ·  0123456"},
      {Language::BrazilianPortuguese, "0123456789abcdef0123456789abcdef01234567", "VERSÃO 1.5.2  ·  0123456"},
      {Language::English, "0123456789ABCDEF0123456789ABCDEF01234567", "VERSION 1.5.2  ·  0123456789ABCDEF0123456789ABCDEF01234567"},
      {Language::English, "0123456789abcdef0123456789abcdef0123456", "VERSION 1.5.2  ·  0123456789abcdef0123456789abcdef0123456"},
      {Language::English, "local-build", "VERSION 1.5.2  ·  local-build"},
  };
  for (const Case& c : cases) EXPECT_EQ(settings_version_line(ui_strings_for(c.language), "1.5.2", c.build), c.line);

  // This build's id is a commit hash (or forty zeros without one).
  const std::string_view build = client_build_id();
  // The expected lines below take the first seven characters, which matches the footer only for an
  // id of full length.
  ASSERT_EQ(build.size(), 40u);
  model->screen = Screen::Settings;
  EXPECT_EQ(texts("settings-version"), std::vector<std::string>{"VERSION 1.5.2  ·  " + std::string(build.substr(0, 7))});
  model->language = Language::BrazilianPortuguese;
  EXPECT_EQ(texts("settings-version"), std::vector<std::string>{"VERSÃO 1.5.2  ·  " + std::string(build.substr(0, 7))});
  click("back-settings");
  EXPECT_EQ(model->screen, Screen::Home);
  EXPECT_EQ(clicks.back(), 1);
}

TEST_F(ScreensTest, SettingsVideoDefaultsShowTheClampedChoiceWithItsValue) {
  model->screen = Screen::Settings;
  window.resize({480, 1400}, 1);
  // Both values lie outside the choices offered. The screen shows the nearest ones, the largest
  // quality and 60 FPS, while the model keeps 7 and 30 until something is clicked.
  model->quality = 7;
  model->fps = 30;
  EXPECT_TRUE(has_text("VIDEO", "settings-group-1"));
  EXPECT_TRUE(has_text("DEFAULTS", "settings-group-1"));
  EXPECT_TRUE(has_text("3840 × 2160", "settings-group-1"));
  EXPECT_TRUE(has_text("Most detail. Never upscales a smaller window", "settings-group-1"));
  EXPECT_TRUE(has_text("Works on every display", "settings-group-1"));
  EXPECT_TRUE(has_text("60 FPS", "settings-fps-60"));
  // The shown option is the selected one: clicking it stores 60 without a sound.
  click("settings-fps-60");
  // The stored 30 is now 60, although the option looked selected already.
  EXPECT_EQ(model->fps, 60u);
  EXPECT_TRUE(clicks.empty());
  click("settings-quality-1");
  EXPECT_EQ(model->quality, 1u);
  EXPECT_TRUE(has_text("1920 × 1080", "settings-group-1"));
  // Exactly one sound in all: the quality change made it and the click on 60 FPS did not.
  EXPECT_EQ(clicks, std::vector<std::uint8_t>{4});

  // On a narrow window a description stays on its one 16 px line.
  model->fps = 120;
  window.resize({260, 1400}, 1);
  render();
  // Without this flag the height check would pass unnoticed if the description were missing or
  // worded differently.
  bool found = false;
  for (const ui::FrameNode* n : nodes_under("settings-group-1")) {
    if (n->element->kind() != ui::Element::Kind::Text || n->element->text_content() != "Needs a 120 Hz display. Heavier to encode")
      continue;
    found = true;
    EXPECT_LE(n->rect.height, 16.0f);
  }
  EXPECT_TRUE(found);
}

TEST_F(ScreensTest, SettingsSectionsCascadeInOneAfterAnother) {
  model->screen = Screen::Settings;
  window.resize({480, 2400}, 1);
  render();
  // At 220 ms the first section has arrived while later ones are still fading in. After 180 ms
  // more, at 400 ms, all of them are opaque.
  clock.advance(220ms);
  render();
  EXPECT_FLOAT_EQ(node("settings-group-0")->element->style_ref().opacity, 1.0f);
  EXPECT_LT(node("settings-group-1")->element->style_ref().opacity, 1.0f);
  EXPECT_LT(node("settings-group-3")->element->style_ref().opacity, 1.0f);
  clock.advance(180ms);
  render();
  for (const char* id : {"settings-group-1", "settings-group-2", "settings-group-3"})
    EXPECT_FLOAT_EQ(node(id)->element->style_ref().opacity, 1.0f) << id;
}

TEST_F(ScreensTest, AudioHapticsSwitchSlidesItsKnobOnlyWhileAnimationsAreOn) {
  model->screen = Screen::Settings;
  window.resize({480, 1400}, 1);
  // Measured from the switch's own left edge, so movement of the section around it does not count.
  const auto knob_left = [this] {
    render();
    return window.bounds_of("interface-sounds-knob")->x - window.bounds_of("interface-sounds")->x;
  };
  ASSERT_TRUE(model->audio_haptics);
  EXPECT_FLOAT_EQ(knob_left(), 21.0f);
  // The first round turns the switch off with animations on, the second turns it on again with
  // them off, so both directions and both settings are covered.
  for (bool animations : {true, false}) {
    platform::override_animation_setting(animations);
    const bool before = model->audio_haptics;
    click("interface-sounds");
    EXPECT_NE(model->audio_haptics, before);
    EXPECT_EQ(model->selector_slide.id, "interface-sounds");
    // The knob travels 18 px, between 3 when off and 21 when on.
    const float resting = model->audio_haptics ? 21.0f : 3.0f;
    render();
    if (animations) {
      // A fifth of the way through its time the eased knob has moved two thirds of the way.
      clock.advance(56ms);
      // Distance from the side it started on. Two thirds of 18 px is 12, and the limits of 9 and
      // 15 leave room around it.
      const float moved = std::abs(knob_left() - (model->audio_haptics ? 3.0f : 21.0f));
      EXPECT_GT(moved, 9.0f);
      EXPECT_LT(moved, 15.0f);
    } else {
      // With animations off the knob is at its end in the first frame, before the clock moves.
      EXPECT_FLOAT_EQ(knob_left(), resting);
    }
    clock.advance(600ms);
    EXPECT_FLOAT_EQ(knob_left(), resting);
  }
  // The override is not part of the model or the window, so it is lifted here for the tests that
  // follow.
  platform::override_animation_setting(std::nullopt);
}

TEST_F(ScreensTest, NoticeRevealsRestsAndRisesOutBeforeItsDeadline) {
  show_notice(*model, NoticeKind::Success, "Saved");
  render();
  // The reveal starts from nothing in the first frame and is complete after 220 ms.
  EXPECT_NEAR(node("notice")->element->style_ref().opacity, 0.0f, 0.01f);
  EXPECT_TRUE(has_text("\u2713", "notice"));
  clock.advance(220ms);
  render();
  EXPECT_NEAR(node("notice")->element->style_ref().opacity, 1.0f, 0.01f);
  const float resting_top = window.bounds_of("notice")->y;
  // The 220 ms already spent are taken off, which puts the clock 210 ms before the deadline. The
  // exit lasts 420 ms, so it is half done: opacity 0.5 and 3 px above the resting place.
  clock.advance(kNoticeLife - 220ms - 210ms);  // halfway through the exit
  render();
  EXPECT_NEAR(node("notice")->element->style_ref().opacity, 0.5f, 0.02f);
  EXPECT_NEAR(window.bounds_of("notice")->y, resting_top - 3.0f, 0.1f);

  // A new notice replaces the old one and restarts its reveal.
  show_error_notice(*model, "Engine said <b>no</b>");
  EXPECT_EQ(cues.back(), SoundCue::ErrorAlert);
  EXPECT_TRUE(has_text("Engine said <b>no</b>", "notice-text"));
  EXPECT_FALSE(has_text("\u2713", "notice"));
  // Back to zero although the old notice was already half faded, so the new one does not continue
  // the old animation.
  EXPECT_NEAR(node("notice")->element->style_ref().opacity, 0.0f, 0.01f);
  click("dismiss-error");
  EXPECT_FALSE(model->notice);
  EXPECT_FALSE(shown("overlay"));
}

TEST_F(ScreensTest, InactiveWindowShowsTheNoticeAtOnceAndWithoutExit) {
  window.set_active(false);
  show_notice(*model, NoticeKind::Info, "Hello");
  render();
  // No reveal: the first frame is already opaque.
  EXPECT_FLOAT_EQ(node("notice")->element->style_ref().opacity, 1.0f);
  // With 100 ms left an active window would be well into the exit, but here the notice stays fully
  // opaque.
  clock.advance(kNoticeLife - 100ms);
  render();
  EXPECT_FLOAT_EQ(node("notice")->element->style_ref().opacity, 1.0f);
}

TEST_F(ScreensTest, UpdateBannerFollowsThePhaseAndCollapses) {
  const UpdateOffer offer{SemanticVersion{1, 6, 0, {}, {}}, "https://127.0.0.1:1/i", "AB", ""};
  model->update.state = UpdateIsCurrent{};
  EXPECT_FALSE(shown("overlay"));
  model->update.state = UpdateOffered{offer};
  EXPECT_TRUE(has_text("UPDATE 1.6.0 AVAILABLE", "update-banner"));
  EXPECT_TRUE(has_text("A new beta build is ready.", "update-banner"));
  click("toggle-update");
  // Collapsing hides the button and keeps the heading, so the offer stays visible.
  EXPECT_TRUE(model->update_collapsed);
  EXPECT_FALSE(shown("apply-update"));
  EXPECT_TRUE(has_text("UPDATE 1.6.0 AVAILABLE", "update-banner"));
  // Opens the banner again, since the button checked next is not drawn while it is collapsed.
  click("toggle-update");
  model->update.state = UpdateDownloading{offer};
  EXPECT_TRUE(has_text("Downloading…", "apply-update"));
  click("apply-update");
  // A click during the download must neither change the phase nor start a second worker.
  EXPECT_TRUE(std::holds_alternative<UpdateDownloading>(model->update.state));
  EXPECT_FALSE(model->update.worker);
  model->language = Language::BrazilianPortuguese;
  model->update.state = UpdateFailedState{"Update download failed"};
  EXPECT_TRUE(has_text("Falha ao baixar a atualização", "update-banner"));
}

TEST_F(ScreensTest, SignInLandingKeepsTheHintsPlaceAndSkipGoesHome) {
  model->screen = static_cast<Screen>(9);  // out of range draws the landing
  render();
  EXPECT_TRUE(has_text("T A N D O R", "signin-landing"));
  EXPECT_TRUE(has_text("Sign in with Discord", "signin"));
  EXPECT_FLOAT_EQ(node("signin-hint")->element->style_ref().opacity, 0.0f);
  // The hint is invisible but still has height, so the layout does not jump when it appears.
  EXPECT_TRUE(window.bounds_of("signin-hint")->height > 0);
  model->screen = Screen::SignIn;
  click("skip");
  EXPECT_EQ(model->screen, Screen::Home);
}

TEST_F(ScreensTest, OpenDiagnosticsReportsWhatWentWrongAsAnErrorNotice) {
  // No folder at all: the first of three failures, each with its own message.
  open_diagnostics(*model, std::nullopt);
  ASSERT_TRUE(model->notice);
  EXPECT_EQ(model->notice->text, "Could not locate the diagnostics folder.");
  EXPECT_EQ(cues.back(), SoundCue::ErrorAlert);

  // An ordinary file where a parent folder is needed, so creating the folder below it has to fail.
  const auto blocker = config / "a-file";
  std::ofstream(blocker) << "x";
  open_diagnostics(*model, blocker / "diagnostics");
  EXPECT_EQ(model->notice->text, "Could not open diagnostics: could not create " + (blocker / "diagnostics").string());

  const auto folder = config / "diagnostics";
  // The folder can be created this time, but the program meant to open it does not exist. The next
  // line shows that the folder remains despite the error.
  open_diagnostics(*model, folder, (config / "no-such-opener").string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(model->notice->text, "Could not open diagnostics: could not open " + folder.string());

  // Clears the last error, so that having no notice afterwards means success.
  model->notice.reset();
  // A command that succeeds and does nothing, so no file manager opens during the test.
  open_diagnostics(*model, folder, "/bin/true");
  EXPECT_FALSE(model->notice);
}

TEST_F(ScreensTest, FriendMenuClosesWhenWhatItWasOpenedOnIsGone) {
  model->session = Session{"t", "10", "Me", std::nullopt};
  const Friend ana{"1", "Ana", std::nullopt};
  model->friends_state.friends = {ana};
  render();
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // Each change removes something the menu depends on: the tab it belongs to, the signed-in
  // account or the friend it was opened on.
  const std::vector<Case> cases{
      {"requests tab", [this] { model->home_tab = HomeTab::Requests; }},
      {"signed out", [this] { model->session.reset(); }},
      {"friend left", [this] { model->friends_state.friends.clear(); }},
  };
  for (const Case& c : cases) {
    open_friend_menu(model->friend_menu, ana, 10, 10, window);
    render();
    // The menu has to survive an unchanged frame first. Otherwise its closing below could not be
    // put down to the change.
    ASSERT_TRUE(model->friend_menu) << c.name << ": an open, focused menu stays";
    c.change();
    render();
    EXPECT_FALSE(model->friend_menu) << c.name;
    // Puts back all three things a case may have altered, so the next one starts from the same
    // state.
    model->home_tab = HomeTab::Friends;
    model->session = Session{"t", "10", "Me", std::nullopt};
    model->friends_state.friends = {ana};
  }
}

TEST_F(ScreensTest, FriendMenuOutlastsTheWindowAndTheFocusTurningElsewhere) {
  model->session = Session{"t", "10", "Me", std::nullopt};
  model->friends_state.friends = {Friend{"1", "Ana", std::nullopt}, Friend{"2", "Bo", std::nullopt}};
  render();
  const auto row = window.bounds_of("friend-row-1");
  ASSERT_TRUE(row);
  window.pointer_moved(row->center());
  // The menu is opened through a right click on the drawn row, so it takes focus the way it does
  // in use.
  window.mouse_pressed(row->center(), ui::MouseButton::Right);
  window.mouse_released(row->center(), ui::MouseButton::Right);
  render();
  ASSERT_TRUE(model->friend_menu);
  const std::optional<ui::FocusHandle> restore = model->friend_menu->restore_focus;

  window.set_active(false);
  render();
  EXPECT_TRUE(model->friend_menu) << "the window turning inactive";
  window.set_active(true);
  // Moves the focus out of the menu without any key, then draws two frames to show that this alone
  // does not close it.
  window.focus(*model->root_focus);
  render();
  render();
  ASSERT_TRUE(model->friend_menu) << "the focus leaving the menu";
  EXPECT_TRUE(has_text("Mute stream alerts", "friend-context-menu"));

  // Tab from outside the menu closes it and gives the focus back before moving on.
  ui::KeyEvent tab;
  tab.key = "tab";
  // The key is handled at once, so the menu is gone from the model without another frame.
  window.key_pressed(tab);
  EXPECT_FALSE(model->friend_menu);
}

// Builds a finished run by pairing each status with the known check at the same position, so there
// must not be more statuses than checks. With no outcome given, the run has no latest connection
// to report.
TroubleshootRun run_with(std::vector<CheckStatus> statuses, std::optional<ConnectionOutcome> latest) {
  TroubleshootRun run;
  for (std::size_t i = 0; i < statuses.size(); ++i)
    run.checks.push_back(TroubleshootCheck{kTroubleshootChecks[i].id, kTroubleshootChecks[i].label, statuses[i], "", false});
  if (latest) run.summary.latest = LatestConnection{1, *latest};
  return run;
}

TEST_F(ScreensTest, TroubleshootPanelFollowsItsPhasesAndSummarisesTheRun) {
  using enum CheckStatus;
  struct Case {
    TroubleshootRun run;
    std::string summary;
  };
  // The cases fix an order of importance: a failed check wins over an inconclusive one, which in
  // turn wins over a pass. A failed last connection changes the wording even when every check
  // passed.
  const std::vector<Case> cases{
      {run_with({Pass, Pass}, ConnectionOutcome::Failed), "Basic checks passed. Your last connection needs attention."},
      {run_with({Pass, Pass}, ConnectionOutcome::Established), "Everything checked looks good."},
      {run_with({Pass, Pass}, std::nullopt), "Everything checked looks good."},
      {run_with({Pass, Inconclusive, Fail}, std::nullopt), "Some checks need attention."},
      {run_with({Pass, Inconclusive}, std::nullopt), "Some checks could not be completed."},
  };
  for (const Case& c : cases) EXPECT_EQ(troubleshoot_summary(c.run, ui_strings_for(Language::English)), c.summary);

  model->screen = Screen::Settings;
  window.resize({480, 2400}, 1);
  EXPECT_TRUE(has_text("Having trouble sharing or watching? Let’s check.", "troubleshoot-status"));
  EXPECT_TRUE(has_text("Troubleshoot", "run-troubleshoot"));
  EXPECT_FALSE(shown("troubleshoot-results"));

  // The second status belongs to the second known check, which is why "Screen sharing" is the one
  // that needs attention.
  model->troubleshoot.last_run = run_with({Pass, Fail}, std::nullopt);
  EXPECT_TRUE(has_text("Here’s what we found:", "troubleshoot-status"));
  EXPECT_TRUE(has_text("Run again", "run-troubleshoot"));
  EXPECT_TRUE(has_text("Screen sharing · Needs attention", "troubleshoot-results"));
  EXPECT_TRUE(has_text("Some checks need attention.", "troubleshoot-results"));

  // The job itself is empty. Having a worker is enough for the panel to count as running, and the
  // earlier results stay on show, dimmed.
  model->troubleshoot.worker = start_worker<TroubleshootEvent>(kUpdateWorker, [](WorkerContext<TroubleshootEvent>) {});
  EXPECT_TRUE(has_text("Checking Tandor and your connection…", "troubleshoot-status"));
  EXPECT_TRUE(has_text("Cancel", "run-troubleshoot"));
  EXPECT_FLOAT_EQ(node("troubleshoot-results")->element->style_ref().opacity, 0.45f);
  click("run-troubleshoot");
  // Cancelling only asks the worker to stop. It is still held by the model, so the panel says
  // "Stopping…" instead of going back to the results.
  EXPECT_TRUE(model->troubleshoot.worker->stop_requested_at);
  EXPECT_TRUE(has_text("Stopping…", "troubleshoot-status"));
  EXPECT_TRUE(has_text("Stopping…", "run-troubleshoot"));
  model->language = Language::BrazilianPortuguese;
  // The status is worded afresh in the new language while the stop is still pending.
  EXPECT_FALSE(has_text("Stopping…", "troubleshoot-status"));
}

}  // namespace
}  // namespace tandor::tray::testing
