#pragma once
// What the model asks of the program around it: interface sounds, the clipboard, engine children
// and the end of the run. The program fills these in; a hook left empty does nothing (or, for
// a start, fails), which is what tests that do not look at it want.

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "tray/src/background/child_holders.hpp"
#include "tray/src/sound/recipes.hpp"
#include "tray/src/supervisor/engine_command.hpp"
#include "tray/src/supervisor/engine_sessions.hpp"

namespace tandor::tray {

using WatchStarter = std::function<Result<EngineChild>(const std::string& code, const std::string& relay_url, std::size_t cascade)>;

struct ShellHooks {
  std::function<void(SoundCue)> play_cue;
  std::function<void(std::uint8_t click)> play_click;
  std::function<void(const std::string&)> set_clipboard_text;
  // The clipboard's text; empty when it holds none.
  std::function<std::string()> clipboard_text;
  // Prepares a command for the engine beside the client; empty means the real one.
  std::function<Result<process::ChildCommand>()> engine_command;
  // Starts the `host` child for a source.
  std::function<Result<EngineChild>(const WindowTarget&, const HostSettings&)> start_host;
  // Starts a `watch` child for a share code; the cascade places its viewer window.
  WatchStarter start_watch;
  // Ends the application's run; the normal shutdown follows.
  std::function<void()> quit;
  // Shows the main window, restored and in front.
  std::function<void()> bring_to_front;

  Result<process::ChildCommand> prepare_engine() const { return engine_command ? engine_command() : tray::engine_command(); }
  std::string read_clipboard() const { return clipboard_text ? clipboard_text() : std::string(); }
  void cue(SoundCue c) const {
    if (play_cue) play_cue(c);
  }
  void click(std::uint8_t c) const {
    if (play_click) play_click(c);
  }
  void request_quit() const {
    if (quit) quit();
  }
  void show_window() const {
    if (bring_to_front) bring_to_front();
  }
};

}  // namespace tandor::tray
