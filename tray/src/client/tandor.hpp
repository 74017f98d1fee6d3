#pragma once
// The root entity of the main window: the whole state every view draws from. It lives on the UI
// thread only; workers and children reach it through the event pump.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "platform/ui/handles.hpp"
#include "tray/src/background/child_holders.hpp"
#include "tray/src/client/notice.hpp"
#include "tray/src/client/screen.hpp"
#include "tray/src/client/shell_hooks.hpp"
#include "tray/src/fingerprint/view_fingerprint.hpp"
#include "tray/src/friends/avatar_fetch.hpp"
#include "tray/src/friends/friends_state.hpp"
#include "tray/src/friend_order/friend_menu.hpp"
#include "tray/src/troubleshoot/troubleshoot_state.hpp"
#include "tray/src/presence/presence_state.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/supervisor/source_picker.hpp"
#include "tray/src/update/update_state.hpp"
#include "tray/src/i18n/language.hpp"
#include "tray/src/session/client_session.hpp"
#include "tray/src/session/preferences.hpp"

namespace tandor::tray {

// One open viewer window.
struct WatchSession {
  EngineChild child;
  std::string code;
  std::string relay_url;
  std::size_t cascade = 0;
  bool retried = false;
  bool connected_cue_played = false;
  int retries_left = 1;
};

// The last change of an animated choice, so its highlight slides from the option shown before.
struct SelectorSlide {
  std::string id;
  std::size_t from_index = 0;
  std::optional<Clock::MonotonicTime> started_at;
};

// The tab of the Home screen.
enum class HomeTab : std::uint8_t { Friends = 0, Requests = 1 };

struct Tandor {
  explicit Tandor(const Clock& clock) : clock(clock) {}
  // Winds down every child the model holds.
  ~Tandor();
  Tandor(const Tandor&) = delete;
  Tandor& operator=(const Tandor&) = delete;

  const Clock& clock;
  ShellHooks hooks;

  // Navigation and view state.
  Screen screen = Screen::SignIn;
  Screen rendered_screen = Screen::Home;
  bool screen_went_back = false;
  bool window_active = false;
  std::uint64_t aura_generation = 0;
  std::optional<ui::FocusHandle> root_focus;
  std::optional<Clock::MonotonicTime> code_copied_at;
  // True when the tray runs: the title bar's close then hides the window instead of quitting.
  bool tray_available = false;

  // Account.
  std::optional<Session> session;
  std::optional<LoginChild> login_session;
  AvatarSlot avatar_fetch;
  std::optional<AvatarPicture> avatar_image;

  // Preferences held in the model.
  std::uint64_t quality = 1;
  std::uint32_t fps = 60;
  bool audio_haptics = true;
  Language language = Language::English;
  // The stored record: own share codes, people kept from before accounts (`friends`), and every
  // account's lists.
  Preferences preferences;

  // Friends of the signed-in account, their presence and pictures, and the people met.
  FriendsState friends_state;
  presence::PresenceState presence;
  FriendAvatarFetch friend_avatars;

  // The Home screen's own state: its tab, the friend-code help card and the friend menu.
  HomeTab home_tab = HomeTab::Friends;
  bool friend_code_help_open = false;
  std::optional<FriendMenu> friend_menu;
  // The friend list's scroll position, shared with the drag auto-scroll and the menu's moves.
  ui::ScrollHandle friend_scroll;
  // True while the drag auto-scroll task runs, so that only one does.
  bool autoscroll_running = false;

  TroubleshootState troubleshoot;

  // Sharing and watching.
  PickerState picker;
  std::optional<EngineChild> host_session;
  // What is being shared and its picker preview; set when sharing starts.
  std::optional<WindowTarget> chosen_source;
  ui::Picture chosen_thumbnail;
  std::optional<std::string> shown_share_code;
  std::size_t last_viewer_count = 0;
  std::vector<WatchSession> watch_sessions;
  // Where a viewer window's media runtime is looked for.
  RuntimeSearch runtime_search;

  UpdateController update;

  std::string relay_url;
  std::optional<Notice> notice;
  // What the views showed as the last pump tick ended: the next tick compares with it, so that
  // what time changes between ticks (the age of the update check, the copied state) is redrawn.
  std::optional<ViewFingerprint> pumped_view;
  bool update_collapsed = false;
  SelectorSlide selector_slide;
  ui::ScrollHandle source_scroll;
  ui::ScrollHandle settings_scroll;

  // Where an update hand-off copies the updater from and to.
  std::filesystem::path client_program;
  std::optional<std::filesystem::path> temp_dir;

  Clock::MonotonicTime now() const { return clock.monotonic_now(); }
};

}  // namespace tandor::tray
