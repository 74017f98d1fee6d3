#include "tray/src/view/actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tray/src/client/join_stream.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/sound/interface_sounds.hpp"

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
  return fmt::format("{}-{}", session.code, session.child.process.pid());
}

void leave_watch_session(Tandor& model, std::string_view key) {
  auto it = std::find_if(model.watch_sessions.begin(), model.watch_sessions.end(),
                         [key](const WatchSession& s) { return watch_session_key(s) == key; });
  if (it == model.watch_sessions.end()) return;
  // Sessions are not assignable (they own a process), so the list is rebuilt without this one.
  std::vector<WatchSession> kept;
  kept.reserve(model.watch_sessions.size() - 1);
  for (auto s = model.watch_sessions.begin(); s != model.watch_sessions.end(); ++s) {
    if (s == it) {
      collect_session_peers(model.friends_state.people_seen, s->child);
      drop_engine_child(s->child);
    } else {
      kept.push_back(std::move(*s));
    }
  }
  model.watch_sessions = std::move(kept);
  if (model.watch_sessions.empty() && !model.host_session) {
    stop_picker(model);
    model.screen = Screen::Home;
  }
}

void join_from_clipboard(Tandor& model) { join_stream_by_code(model, model.hooks.read_clipboard()); }

void start_streaming(Tandor& model, const WindowTarget& target) {
  if (model.host_session) return;
  if (!model.hooks.start_host) {
    show_error_notice(model, "Could not start streaming");
    return;
  }
  HostSettings settings{model.relay_url, static_cast<std::size_t>(std::min<std::uint64_t>(model.quality, 3)), model.fps, {}};
  auto child = model.hooks.start_host(target, settings);
  if (!child) {
    show_error_notice(model, fmt::format("Could not start streaming: {}", child.error().message()));
    return;
  }
  stop_picker(model);
  model.host_session.emplace(std::move(*child));
  model.chosen_source = target;
  auto thumb = model.picker.source_thumbnails.find(target.hwnd);
  model.chosen_thumbnail = thumb == model.picker.source_thumbnails.end() ? ui::Picture() : thumb->second;
  model.code_copied_at.reset();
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

void choose_language(Tandor& model, Language shown, Language chosen) {
  if (chosen == model.language) return;
  model.selector_slide = {"language", is_portuguese(shown) ? 1u : 0u, model.now()};
  model.language = chosen;
  save_model_preferences(model);
}

void flip_interface_sounds(Tandor& model, bool shown) {
  model.selector_slide = {"interface-sounds", shown ? 1u : 0u, model.now()};
  if (!shown == model.audio_haptics) return;
  model.audio_haptics = !shown;
  set_interface_sounds_enabled(model.audio_haptics);
  save_model_preferences(model);
}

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

void press_apply_update(Tandor& model) { spawn_update_worker(model.update); }

void dismiss_notice(Tandor& model) { model.notice.reset(); }

}  // namespace tandor::tray
