/*
 * Carries out the changes to the model that span several of its parts: ending children, signing in
 * and out, handing over an update and saving preferences. Ending a share or viewer goes through
 * end_engine_child, which keeps the people that child met, and sign_out builds on those endings
 * before it empties the account's state. The apply functions are turns of the event pump: they
 * collect a worker's outcome and act on it here. Failures mostly surface as error notices, and
 * since the model has one notice, the last one written is the one seen.
 */
#include "tray/src/client/model_ops.hpp"

#include <unistd.h>

#include <algorithm>

#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/friends/friend_sync.hpp"
#include "common/session/session_file.hpp"
#include "tray/src/session/session_paths.hpp"
#include "tray/src/client/update_handoff.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/session/preferences_file.hpp"
#include "tray/src/session/remember_profile.hpp"

namespace tandor::tray {
// The order matters. The process is ended and waited for first, then its reader workers are
// joined, so that the list of people is complete when it is collected. The child is released last,
// because collecting reads its session.
void end_engine_child(Tandor& model, EngineChild& child) {
  (void)child.process.terminate();
  (void)child.process.wait();
  join_registered_workers(child);
  collect_session_peers(model.friends_state.people_seen, child);
  drop_engine_child(child);
}

void collect_session_peers(std::vector<Friend>& list, const EngineChild& child) {
  for (SessionPeer& peer : take_session_peers(child.session))
    remember_profile(list, Friend{std::move(peer.id), std::move(peer.name), std::move(peer.avatar_url)});
}

void collect_all_session_peers(Tandor& model) {
  if (model.host_session) collect_session_peers(model.friends_state.people_seen, *model.host_session);
  for (const WatchSession& watch : model.watch_sessions) collect_session_peers(model.friends_state.people_seen, watch.child);
}

void stop_picker(Tandor& model) { stop_source_list(model.picker, model.clock); }

bool apply_picker(Tandor& model) {
  const PickerRefresh refresh = refresh_source_list(model.picker, engine_picker_sources(), model.clock);
  // Clearing comes before the error, so an error from the same refresh stays on show.
  if (refresh.clear_notice) model.notice.reset();
  if (refresh.error_notice) show_error_notice(model, *refresh.error_notice);
  return refresh.changed;
}

// Also runs without a share: the picker, the share code and the chosen source are still cleared,
// and the screen is still chosen anew.
void stop_streaming(Tandor& model) {
  stop_picker(model);
  if (auto host = std::exchange(model.host_session, std::nullopt)) end_engine_child(model, *host);
  model.shown_share_code.reset();
  model.code_copied_at.reset();
  model.chosen_source.reset();
  model.chosen_thumbnail.reset();
  model.screen = model.watch_sessions.empty() ? Screen::Home : Screen::Watching;
}

void stop_watch_sessions(Tandor& model) {
  // The list is taken out of the model first, so the model already holds no viewers while their
  // children are being ended.
  auto sessions = std::exchange(model.watch_sessions, {});
  for (WatchSession& watch : sessions) end_engine_child(model, watch.child);
  if (!model.host_session) {
    stop_picker(model);
    model.screen = Screen::Home;
  }
}

namespace {

Status remove_session_file() {
  const auto path = session_file_path();
  if (!path) return fail("APPDATA is not set");
  return remove_session_at(*path);
}

}  // namespace

// Nothing is touched until the session file is gone. On failure model.session stays set, and
// callers such as apply_presence test it afterwards to learn whether the sign-out took place.
void sign_out(Tandor& model, bool to_landing) {
  if (auto removed = remove_session_file(); !removed) {
    show_error_notice(model, fill_template_error(ui_text(model.language, UiText::CouldNotSignOut), removed.error()));
    return;
  }
  // What was said to the account before is over; a notice of what follows may still come.
  model.notice.reset();
  // Ending the share and the viewers moves the screen; the caller's screen is kept unless it
  // showed one of them.
  const Screen shown = model.screen;
  // The share goes first: stop_watch_sessions sets Home only when no share is left, so this order
  // leaves the screen at Home whatever was running.
  stop_streaming(model);
  stop_watch_sessions(model);
  // Saved while the session is still set, so the account's lists go into its entry.
  save_model_preferences(model);
  model.session.reset();
  FriendsState& friends = model.friends_state;
  reset_friend_actions(friends, model.clock);
  friends.friends.clear();
  friends.friend_avatars.clear();
  friends.people_seen.clear();
  reset_home_state(model);
  restart_presence(model);
  // A poll set aside earlier still belongs to the old account, so it is asked to stop too.
  request_worker_stop(model.presence.retiring, model.clock);
  friends.presence_by_id.clear();
  model.presence.error.reset();
  friends.muted_stream_alert_friend_ids.clear();
  stop_picker(model);
  stop_avatar_fetch(model.avatar_fetch, model.clock);
  model.avatar_fetch.pending_avatar_url.reset();
  model.avatar_image.reset();
  cancel_troubleshooting(model.troubleshoot, model.clock);
  if (to_landing)
    model.screen = Screen::SignIn;
  else if (shown != Screen::Streaming && shown != Screen::Watching)
    model.screen = shown;
}

void reset_home_state(Tandor& model) {
  model.home_tab = HomeTab::Friends;
  model.friend_code_help_open = false;
  model.friend_menu.reset();
}

void begin_sign_in(Tandor& model) {
  // Keeps a single login child: a second request while one runs leaves both the child and the
  // notice alone.
  if (model.login_session) return;
  // Whoever signs in next, the lists and presence of the account so far are not asked for again.
  request_worker_stop(model.friends_state.worker, model.clock);
  restart_presence(model);
  model.notice.reset();
  auto command = model.hooks.prepare_engine();
  // A command that could not be prepared becomes a failed child, so both kinds of failure reach
  // the same notice below.
  auto child = command ? start_login_child(std::move(*command), model.relay_url) : Result<LoginChild>(fail(command.error()));
  if (!child) {
    // The whole chain: why the program could not start is what the user can act on.
    show_error_notice(model, child.error().full());
    return;
  }
  model.login_session.emplace(std::move(*child));
}

void restart_presence(Tandor& model) { presence::restart_presence_poll(model.presence, model.clock); }

// The result points into people_seen, so it must not be kept across a change to that list. If the
// list holds the account itself, then a friend, then a stranger, the stranger is returned.
const Friend* next_friend_suggestion(const Tandor& model) {
  if (!model.session) return nullptr;
  const FriendsState& f = model.friends_state;
  const auto holds = [](const auto& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.id == id; });
  };
  for (const Friend& person : f.people_seen) {
    if (person.id == model.session->id || holds(f.friends, person.id) || holds(f.friend_lists.incoming, person.id) ||
        holds(f.friend_lists.outgoing, person.id))
      continue;
    return &person;
  }
  return nullptr;
}

// The friends list itself is kept; sign_out clears it separately. Setting the next sync to the
// present moment makes it due on the next turn.
void reset_friend_actions(FriendsState& friends, const Clock& clock) {
  request_worker_stop(friends.worker, clock);
  friends.friend_lists = {};
  friends.pending_friend_action.reset();
  friends.friend_action_in_flight.reset();
  friends.friends_error.reset();
  friends.friends_loaded = false;
  friends.next_friends_sync = clock.monotonic_now();
}

void apply_friend_sync(Tandor& model) {
  const SyncContext context{model.session, model.login_session.has_value(), model.relay_url, model.preferences,
                            model.language, model.clock};
  const SyncEffects effects = sync_friends(model.friends_state, context);
  if (effects.sign_out) {
    sign_out(model, true);
    // A failed sign_out leaves the session set and has put up its own error notice, which a
    // follow-up message must not replace.
    if (!model.session && effects.after_sign_out) show_notice(model, effects.after_sign_out->kind, effects.after_sign_out->text);
  }
  if (effects.save_preferences) save_model_preferences(model);
  if (effects.restart_presence) restart_presence(model);
  if (effects.cue) model.hooks.cue(static_cast<SoundCue>(*effects.cue));
  // Comes last, so this notice replaces one that a failed save has just put up. The error branch
  // plays its own cue.
  if (effects.notice) {
    if (effects.notice->kind == NoticeKind::Error)
      show_error_notice(model, effects.notice->text);
    else
      show_notice(model, effects.notice->kind, effects.notice->text);
  }
}

bool apply_update(Tandor& model) {
  UpdatePumpOutcome outcome = collect_update_worker(model.update, model.clock);
  if (outcome.installer) {
    const auto* downloading = std::get_if<UpdateDownloading>(&model.update.state);
    // The expected checksum is held in the Downloading state alone. An installer that arrives in
    // another state cannot be matched with an offer and is handled like a failed hand-off.
    if (downloading == nullptr || !start_update_install(model, *outcome.installer, downloading->offer.sha256)) {
      update_hand_off_failed(model.update);
      outcome.changed = true;
    }
  }
  // Asked after the worker's outcome was collected, so a check that has come due can start in the
  // same tick.
  if (automatic_update_check_due(model.update, model.clock)) {
    begin_update_check(model.update, model.clock);
    outcome.changed = true;
  }
  return outcome.changed;
}

bool start_update_install(Tandor& model, const std::filesystem::path& installer, const std::string& sha256) {
  if (!model.temp_dir) return false;
  // The hand-off precedes every ending below, so a failure returns while the share and the viewers
  // still run. The updater is given this client's process id along with the installer and its
  // checksum.
  auto handed = hand_off_to_updater(HandOff{installer, sha256, model.client_program, ::getpid(), *model.temp_dir});
  if (!handed) return false;
  stop_streaming(model);
  stop_watch_sessions(model);
  model.hooks.request_quit();
  return true;
}

// The live settings are copied into the stored preferences first. The account's lists go along
// only while a session is set; signed out, an empty optional is passed instead.
void save_model_preferences(Tandor& model) {
  Preferences& stored = model.preferences;
  stored.quality = model.quality;
  stored.fps = model.fps;
  stored.audio_haptics = model.audio_haptics;
  stored.locale = model.language;
  std::optional<SignedInLists> signed_in;
  if (model.session) {
    const FriendsState& f = model.friends_state;
    signed_in.emplace(SignedInLists{model.session->id, f.friends, f.people_seen, f.muted_stream_alert_friend_ids});
  }
  if (auto saved = save_preferences(stored, signed_in); !saved)
    show_error_notice(model, fill_template_error(ui_text(model.language, UiText::CouldNotSavePreferences), saved.error()));
}

// Releases without saving: neither save_model_preferences nor collect_session_peers is called, so
// what should outlast the run must be stored earlier.
Tandor::~Tandor() {
  // Every worker is asked first, so they all wind down in parallel; then each field is released
  // in turn, each join bounded by its worker's own limit.
  request_worker_stop(picker.picker_worker);
  request_worker_stop(avatar_fetch.worker);
  if (friend_avatars.worker) friend_avatars.worker->cancel->store(true);
  request_worker_stop(presence.worker);
  request_worker_stop(presence.retiring);
  request_worker_stop(troubleshoot.worker);
  request_worker_stop(troubleshoot.upload_worker);
  request_worker_stop(friends_state.worker);
  request_worker_stop(update.worker);

  drop_picker_worker(picker.picker_worker);
  drop_avatar_worker(avatar_fetch.worker);
  drop_engine_child(host_session);
  for (WatchSession& watch : watch_sessions) drop_engine_child(watch.child);
  watch_sessions.clear();
  drop_login_session(login_session);
  drop_friend_actions_worker(friends_state.worker);
  drop_presence_worker(presence.worker);
  drop_presence_worker(presence.retiring);
  drop_friend_avatar_worker(friend_avatars.worker);
  join_update_worker(update.worker);
  release_troubleshooting(troubleshoot);
}

}  // namespace tandor::tray
