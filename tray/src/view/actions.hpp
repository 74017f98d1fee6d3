#pragma once
// What the main window's controls do to the model. The views bind these through view_click, which
// adds the redraw and the click sound.

#include <cstddef>
#include <string_view>

#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

// "settings" in the title bar: Settings from anywhere (leaving the picker stopped), Home from Settings.
void toggle_settings(Tandor& model);
// Every Back but the picker's: Home; viewer windows and the share stay open.
void go_home(Tandor& model);
// The picker's Back: its worker stops first.
void leave_picker(Tandor& model);

// The sign-in landing (its sign-in button starts the one sign-in of the Home actions).
void skip_sign_in(Tandor& model);

// The Watching screen. A row is closed by its viewer's key, so a list that changed since the frame
// that drew the row never closes another viewer; an unknown key changes nothing.
std::string watch_session_key(const WatchSession& session);
void leave_watch_session(Tandor& model, std::string_view key);
void join_from_clipboard(Tandor& model);

// The share picker and the Streaming screen.
void start_streaming(Tandor& model, const WindowTarget& target);
void copy_share_code(Tandor& model, const std::string& code);
void stop_stream(Tandor& model);

// Choices of Settings and the picker; each records its slide and saves the preferences.
void choose_quality(Tandor& model, std::size_t index);
void choose_frame_rate(Tandor& model, std::uint32_t fps);
void choose_language(Tandor& model, Language shown, Language chosen);
void flip_interface_sounds(Tandor& model, bool shown);
// Settings' update button: the offered download, else a new check when idle and settled.
void press_check_updates(Tandor& model);

// The overlay.
void press_apply_update(Tandor& model);
void dismiss_notice(Tandor& model);

}  // namespace tandor::tray
