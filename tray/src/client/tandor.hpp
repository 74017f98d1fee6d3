#pragma once
// The root entity of the main window: the whole state every view draws from. It lives on the UI
// thread only; workers and children reach it through the event pump.

#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "platform/ui/handles.hpp"
#include "tray/src/client/notice.hpp"
#include "tray/src/client/screen.hpp"
#include "tray/src/client/shell_hooks.hpp"

namespace tandor::tray {

struct Tandor {
  explicit Tandor(const Clock& clock) : clock(clock) {}
  Tandor(const Tandor&) = delete;
  Tandor& operator=(const Tandor&) = delete;

  const Clock& clock;
  ShellHooks hooks;

  // Navigation and view state.
  Screen screen = Screen::SignIn;
  Screen rendered_screen = Screen::Home;
  bool screen_went_back = false;
  std::uint8_t navigation_cue = 0;
  bool window_active = false;
  std::uint64_t aura_generation = 0;
  std::optional<ui::FocusHandle> root_focus;
  // True when the tray runs: the title bar's close then hides the window instead of quitting.
  bool has_client = false;

  // 0 English, 1 Brazilian Portuguese.
  std::uint8_t language = 0;

  std::string relay_url;
  std::optional<Notice> notice;
  // Set once the shell has asked the application to quit for an update hand-off.
  bool quitting_for_update = false;

  Clock::MonotonicTime now() const { return clock.monotonic_now(); }
};

}  // namespace tandor::tray
