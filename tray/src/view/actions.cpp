/*
 * Applies the main window's user actions to the one Tandor model: screens change, engine children
 * start and end, preferences are stored. Failures end up in the model's notice instead of being
 * returned. Order matters where a process is involved: a new share must have started before the
 * running one is dropped, and a closed viewer leaves the list before its child is ended. The
 * preference setters record where the slide starts before they overwrite the value and save.
 */
#include "tray/src/view/actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/desktop/open_folder.hpp"
#include "tray/src/client/join_stream.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/sound/interface_sounds.hpp"
#include "tray/src/supervisor/engine_command.hpp"

namespace tandor::tray {

void toggle_settings(Tandor& model) {
  if (model.screen == Screen::Share) stop_picker(model);
  model.screen = model.screen == Screen::Settings ? Screen::Home : Screen::Settings;
}

void go_home(Tandor& model) { model.screen = Screen::Home; }

void leave_picker(Tandor& model) {
  stop_picker(model);
  model.screen = Screen::Home;
}

void skip_sign_in(Tandor& model) {
  drop_login_session(model.login_session);
  model.screen = Screen::Home;
}

std::string watch_session_key(const WatchSession& session) {
  // The process id tells two viewers of the same code apart: code AB12 in process 700 gives
  // "AB12-700".
  return fmt::format("{}-{}", session.code, session.child.process.pid());
}

void leave_watch_session(Tandor& model, std::string_view key) {
  auto it = std::find_if(model.watch_sessions.begin(), model.watch_sessions.end(),
                         [key](const WatchSession& s) { return watch_session_key(s) == key; });
  if (it != model.watch_sessions.end()) {
    // Sessions are not assignable (they own a process), so the list is rebuilt without this one.
    std::optional<WatchSession> leaving;
    std::vector<WatchSession> kept;
    // The subtraction cannot wrap, since `it` was found and the list therefore holds at least one
    // session.
    kept.reserve(model.watch_sessions.size() - 1);
    for (auto s = model.watch_sessions.begin(); s != model.watch_sessions.end(); ++s) {
      if (s == it)
        leaving.emplace(std::move(*s));
      else
        kept.push_back(std::move(*s));
    }
    // When end_engine_child gets the model, the list is whole again and holds no moved-from
    // session.
    model.watch_sessions = std::move(kept);
    // Its readers are joined before the people it met are kept.
    end_engine_child(model, leaving->child);
  }
  // Home follows only when the last viewer is gone and no share runs; otherwise the screen stays
  // as it is.
  if (model.watch_sessions.empty() && !model.host_session) {
    stop_picker(model);
    model.screen = Screen::Home;
  }
}

void join_from_clipboard(Tandor& model) { join_stream_by_code(model, model.hooks.read_clipboard()); }

// The order is tests, start, swap. Each early return comes before the lines that replace the
// chosen source, the host session and the share code, so a failed start does not end a running
// share. Only the picker has been stopped by then.
void start_streaming(Tandor& model, const WindowTarget& target) {
  stop_picker(model);
  const bool pt = is_portuguese(model.language);
  if (!find_gstreamer_runtime(model.runtime_search)) {
    show_error_notice(model, std::string(ui_text(model.language, UiText::MediaRuntimeMissing)));
    return;
  }
  // Window ids come from the engine's own listing; anything else never reaches a command line.
  if (target.hwnd < 0) {
    show_error_notice(model, std::string(pt ? "Não foi possível iniciar a transmissão: janela inválida"
                                            : "Could not start streaming: invalid window"));
    return;
  }
  // Everyone in the friend list may see the share, in list order.
  std::vector<std::string> friend_ids;
  for (const Friend& f : model.friends_state.friends) friend_ids.push_back(f.id);
  // A stored quality above 3, the last choice that choose_quality accepts, is sent as 3.
  HostSettings settings{model.relay_url, static_cast<std::size_t>(std::min<std::uint64_t>(model.quality, 3)), model.fps,
                        std::move(friend_ids)};
  // A missing start_host hook becomes an ordinary error here, so it takes the same notice path as
  // a failed start.
  auto child = model.hooks.start_host ? model.hooks.start_host(target, settings)
                                      : Result<EngineChild>(std::unexpected(Error("could not start the tandor binary")));
  if (!child) {
    show_error_notice(model, fmt::format("{}: {}", pt ? "Não foi possível iniciar a transmissão" : "Could not start streaming",
                                         child.error().full()));
    return;
  }
  model.chosen_source = target;
  auto thumb = model.picker.source_thumbnails.find(target.hwnd);
  model.chosen_thumbnail = thumb == model.picker.source_thumbnails.end() ? ui::Picture() : thumb->second;
  // A new share replaces the running one; its code dies with it.
  drop_engine_child(model.host_session);
  model.host_session.emplace(std::move(*child));
  // The code and the copied mark belong to the share that was just replaced, so they are cleared
  // before the Streaming screen shows.
  model.shown_share_code.reset();
  model.code_copied_at.reset();
  model.notice.reset();
  model.screen = Screen::Streaming;
}

void copy_share_code(Tandor& model, const std::string& code) {
  if (model.hooks.set_clipboard_text) model.hooks.set_clipboard_text(code);
  model.code_copied_at = model.now();
}

void stop_stream(Tandor& model) {
  stop_streaming(model);
  model.hooks.cue(SoundCue::StreamEnded);
}

void choose_quality(Tandor& model, std::size_t index) {
  // Capped as in start_streaming, so a stored 7 counts as 3: choosing 3 is then no change, and
  // choosing 1 slides from 3.
  const std::size_t current = static_cast<std::size_t>(std::min<std::uint64_t>(model.quality, 3));
  if (index > 3 || index == current) return;
  model.selector_slide = {"quality", current, model.now()};
  model.quality = index;
  save_model_preferences(model);
}

void choose_frame_rate(Tandor& model, std::uint32_t fps) {
  if (fps == model.fps) return;
  model.selector_slide = {"frame-rate", model.fps == 120 ? 1u : 0u, model.now()};
  model.fps = fps;
  save_model_preferences(model);
}

// `shown` only sets where the slide starts; whether there is anything to change is tested against
// the model's own language.
void choose_language(Tandor& model, Language shown, Language chosen) {
  if (chosen == model.language) return;
  model.selector_slide = {"language", is_portuguese(shown) ? 1u : 0u, model.now()};
  model.language = chosen;
  save_model_preferences(model);
}

// The press asks for the opposite of `shown`. If the model already has that value, only the slide
// is recorded: with `shown` true and audio_haptics false, the function returns before the save.
void flip_interface_sounds(Tandor& model, bool shown) {
  model.selector_slide = {"interface-sounds", shown ? 1u : 0u, model.now()};
  if (!shown == model.audio_haptics) return;
  model.audio_haptics = !shown;
  set_interface_sounds_enabled(model.audio_haptics);
  save_model_preferences(model);
}

// An offer turns the press into its download. A current or failed state leads to a new check,
// provided no worker is still held; the off, checking and downloading states ignore the press.
void press_check_updates(Tandor& model) {
  UpdateController& update = model.update;
  if (std::holds_alternative<UpdateOffered>(update.state)) {
    spawn_update_worker(update);
    return;
  }
  const bool settled = std::holds_alternative<UpdateIsCurrent>(update.state) ||
                       std::holds_alternative<UpdateFailedState>(update.state);
  if (!update.worker && settled) begin_update_check(update, model.clock);
}

void open_diagnostics(Tandor& model, const std::optional<std::filesystem::path>& folder, const std::string& opener) {
  const UiStrings& s = ui_strings_for(model.language);
  if (!folder) {
    show_error_notice(model, std::string(s[UiText::CouldNotLocateDiagnostics]));
    return;
  }
  std::error_code ec;
  // A folder that already exists is no error here, and a failure arrives in `ec` instead of as an
  // exception.
  std::filesystem::create_directories(*folder, ec);
  if (ec) {
    show_error_notice(model, fill_template_string(s[UiText::CouldNotOpenDiagnostics], "could not create " + folder->string()));
    return;
  }
  // The opener is started and left to run: the UI never waits on the file manager.
  if (auto opened = platform::open_folder(*folder, opener, std::chrono::milliseconds(0)); !opened)
    show_error_notice(model, fill_template_string(s[UiText::CouldNotOpenDiagnostics], "could not open " + folder->string()));
}

// Unlike press_check_updates, this leaves the choice to spawn_update_worker, so a press after a
// failure starts a check without moving the schedule.
void press_apply_update(Tandor& model) { spawn_update_worker(model.update); }

void dismiss_notice(Tandor& model) { model.notice.reset(); }

}  // namespace tandor::tray
