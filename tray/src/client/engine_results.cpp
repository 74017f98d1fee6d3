/*
 * Carries what the engine children report into the model: notices, sound cues, the screen, people
 * met and the share code. Each apply function polls or reads the children's shared state and is
 * meant to be called again and again, so one-time effects are guarded by remembered values such as
 * the last viewer count. An ended share is cleared, while an ended viewer window is either started
 * again or let go.
 */
#include "tray/src/client/engine_results.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "tray/src/client/model_ops.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/supervisor/engine_sessions.hpp"

namespace tandor::tray {
namespace {

// Taking the notice empties the field under the lock, so one report is shown once and not at each
// poll.
std::optional<std::string> take_quality_notice(const SharedChildSession& session) {
  std::lock_guard lock(session->mutex);
  if (session->poisoned) return std::nullopt;
  return std::exchange(session->state.quality_notice, std::nullopt);
}

// A direct connection that failed before it ever connected, as the engine reports it.
bool failed_ice_before_connecting(const ChildSessionState& s) {
  // An empty exit code compares unequal to 1, so a child without one does not count here.
  return s.exit_code == 1u && s.ice_failed && !s.ice_connected;
}

// Each restart passes on one retry fewer: a session with 1 left may start again, and its successor
// with 0 is settled for good.
bool should_retry(const WatchSession& watch, const ChildSessionState& s) {
  return watch.retries_left > 0 && watch_wants_retry(s);
}

// Shared by all windows that end in one pass, so they give at most one final notice. A later
// message replaces an earlier one, and any message outranks a plain stream end.
struct WatchOutcome {
  std::optional<std::string> message;
  bool stream_ended = false;
};

// Settles one ended viewer window: the session started again, or nothing when it is gone.
std::optional<WatchSession> settle_ended_watch(Tandor& model, WatchSession& watch, WatchOutcome& outcome) {
  // Copied before the child is dropped, because the choices below rest on its last state.
  const ChildSessionState s = snapshot_child_session(watch.child.session);
  drop_engine_child(watch.child);
  if (should_retry(watch, s)) {
    // A missing hook is turned into an error, so it ends like a start that failed.
    auto again = model.hooks.start_watch ? model.hooks.start_watch(watch.code, watch.relay_url, watch.cascade)
                                         : Result<EngineChild>(std::unexpected(Error("no engine")));
    if (!again) {
      outcome.message = std::string(ui_text(model.language, UiText::CouldNotConnect));
      return std::nullopt;
    }
    show_notice(model, NoticeKind::Info, ui_text(model.language, UiText::TryingAnotherConnection));
    // Same code, relay and cascade, so the new viewer window opens where the old one was.
    return WatchSession{std::move(*again), watch.code, watch.relay_url, watch.cascade, true, watch.connected_cue_played,
                        watch.retries_left - 1};
  }
  // Tested first, so a stream that ended normally is not reported as a failure even when an error
  // line was also recorded.
  if (s.ended) {
    outcome.stream_ended = true;
  } else if (s.relay_lost) {
    outcome.message = std::string(ui_text(model.language, UiText::StreamEndedRelayLost));
  } else if (s.error_line) {
    // The first failure shows the engine's own line; the same failure after a retry gets the
    // general text instead.
    const bool second_failure = watch.retried && failed_ice_before_connecting(s);
    outcome.message = second_failure ? std::string(ui_text(model.language, UiText::CouldNotConnect)) : *s.error_line;
  }
  return std::nullopt;
}

}  // namespace

void apply_share_child(Tandor& model) {
  if (!model.host_session) return;
  if (auto quality = take_quality_notice(model.host_session->session))
    model.notice = Notice{std::move(*quality), model.now() + kNoticeLife, NoticeKind::Info};
  if (poll_engine_child(*model.host_session)) return;
  // People met must be collected while the session is still held; it is dropped below.
  collect_all_session_peers(model);
  const ChildSessionState ended = snapshot_child_session(model.host_session->session);
  if (ended.relay_lost) {
    show_error_notice(model, std::string(ui_text(model.language, UiText::StreamEndedRelayLost)));
  } else if (ended.error_line) {
    show_error_notice(model, *ended.error_line);
  }
  drop_engine_child(model.host_session);
  model.chosen_source.reset();
  model.chosen_thumbnail.reset();
  // Viewer windows outlive the share, so the client returns to them when there are some.
  model.screen = model.watch_sessions.empty() ? Screen::Home : Screen::Watching;
}

void apply_watch_children(Tandor& model) {
  // The list is moved out for the loop, so code called from it finds no watch sessions in the
  // model until they are put back afterwards.
  auto sessions = std::exchange(model.watch_sessions, {});
  std::vector<WatchSession> kept;
  WatchOutcome outcome;
  for (WatchSession& watch : sessions) {
    const bool running = poll_engine_child(watch.child);
    // Done for ended children too, before settling drops them.
    collect_session_peers(model.friends_state.people_seen, watch.child);
    if (running) {
      if (!watch.connected_cue_played && snapshot_child_session(watch.child.session).ice_connected) {
        watch.connected_cue_played = true;
        model.hooks.cue(SoundCue::WatchConnected);
      }
      kept.push_back(std::move(watch));
    } else if (auto again = settle_ended_watch(model, watch, outcome)) {
      kept.push_back(std::move(*again));
    }
  }
  model.watch_sessions = std::move(kept);
  collect_all_session_peers(model);
  // Signed out, there is no account to keep these people for.
  if (!model.session) model.friends_state.people_seen.clear();
  if (outcome.message) {
    show_error_notice(model, std::move(*outcome.message));
  } else if (outcome.stream_ended) {
    model.hooks.cue(SoundCue::StreamEnded);
    show_notice(model, NoticeKind::Info, ui_text(model.language, UiText::StreamEnded));
  }
}

void apply_viewer_count_and_code(Tandor& model) {
  if (!model.host_session) {
    model.last_viewer_count = 0;
    return;
  }
  const std::size_t viewers = read_viewer_count(model.host_session->session);
  // One cue for each change of the total: 1 to 3 plays a single arrival, and one viewer replacing
  // another between two calls plays nothing.
  if (viewers > model.last_viewer_count) model.hooks.cue(SoundCue::ViewerArrived);
  if (viewers < model.last_viewer_count) model.hooks.cue(SoundCue::ViewerDeparted);
  model.last_viewer_count = viewers;

  const std::optional<std::string> code = read_share_code(model.host_session->session);
  // A code is handled once, so later polls do not overwrite what the user has since copied.
  if (!code || model.shown_share_code == code) return;
  if (model.hooks.set_clipboard_text) model.hooks.set_clipboard_text(*code);
  // Preferences are saved only when the code is new to the list.
  if (std::find(model.preferences.own_codes.begin(), model.preferences.own_codes.end(), *code) == model.preferences.own_codes.end()) {
    model.preferences.own_codes.push_back(*code);
    save_model_preferences(model);
  }
  model.shown_share_code = code;
  model.code_copied_at = model.now();
  model.hooks.cue(SoundCue::StreamLive);
}

}  // namespace tandor::tray
