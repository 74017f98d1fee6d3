/*
 * Keeps the friends' presence current by running one poll at a time on a worker. Each tick reaps a
 * finished worker, applies its snapshot or error, and then starts the next poll if the time in
 * next_poll has come. A snapshot's revision is handed to the following poll, and the presence map
 * it leaves is what the next snapshot is compared with for the "friend is live" cue. An expired
 * session ends in sign_out instead of another poll.
 */
#include "tray/src/client/presence_step.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "tray/src/client/model_ops.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/presence/presence_url.hpp"

namespace tandor::tray {
namespace {

using presence::Presence;

// Live and Full both count as streaming, so a stream that fills up raises no second alert.
bool is_streaming(const Presence& p) { return std::holds_alternative<presence::Live>(p) || std::holds_alternative<presence::Full>(p); }
bool is_idle(const Presence& p) {
  return std::holds_alternative<presence::Offline>(p) || std::holds_alternative<presence::Watching>(p);
}

const Friend* find_friend(const std::vector<Friend>& friends, const std::string& id) {
  auto it = std::find_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.id == id; });
  return it == friends.end() ? nullptr : &*it;
}

// An unmuted friend who was idle in the previous answer and now streams. The first answer after a
// start or a sign-in finds nobody: there is no previous state to compare with.
bool someone_went_live(const FriendsState& friends, const presence::Snapshot& snapshot) {
  if (friends.presence_by_id.empty()) return false;
  for (const presence::Entry& e : snapshot.friends) {
    if (!find_friend(friends.friends, e.id) || friends.muted_stream_alert_friend_ids.contains(e.id)) continue;
    auto before = friends.presence_by_id.find(e.id);
    // Offline before and Live now raises the alert. A friend missing from the previous answer does
    // not, since nothing shows that they were idle.
    if (before != friends.presence_by_id.end() && is_streaming(e.presence) && is_idle(before->second)) return true;
  }
  return false;
}

// Names and pictures the relay knows better; true when a friend changed.
bool refresh_friend_profiles(std::vector<Friend>& friends, const presence::Snapshot& snapshot) {
  bool changed = false;
  for (const presence::Entry& e : snapshot.friends) {
    auto it = std::find_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.id == e.id; });
    if (it == friends.end()) continue;
    // A name or picture the answer leaves out keeps the friend's present one. Only a real
    // difference counts as a change, which spares a save of the preferences on each poll.
    if (e.name && *e.name != it->name) {
      it->name = *e.name;
      changed = true;
    }
    if (e.avatar_url && it->avatar_url != e.avatar_url) {
      it->avatar_url = e.avatar_url;
      changed = true;
    }
  }
  return changed;
}

void apply_snapshot(Tandor& model, presence::Snapshot snapshot, Clock::MonotonicTime now0) {
  FriendsState& friends = model.friends_state;
  // Must be worked out before presence_by_id is replaced below, as it compares the new answer with
  // that map.
  const bool alert = someone_went_live(friends, snapshot);
  model.presence.error.reset();
  if (refresh_friend_profiles(friends.friends, snapshot)) save_model_preferences(model);
  // Rebuilt from the answer alone, so a friend it does not mention has no presence afterwards.
  friends.presence_by_id.clear();
  for (presence::Entry& e : snapshot.friends) friends.presence_by_id[e.id] = std::move(e.presence);
  // With a revision the next poll starts at once and waits on the relay for a change.
  model.presence.next_poll = snapshot.revision ? now0 : now0 + kPresenceRetry;
  model.presence.since = std::move(snapshot.revision);
  if (alert) model.hooks.cue(SoundCue::FriendLive);
}

// The outcome of a retired worker is never read; it is merely waited out, and its slot freed once
// it has finished.
void reap_retiring(Tandor& model) {
  auto& retiring = model.presence.retiring;
  if (retiring && reap_finished_worker(*retiring, kPresenceWorker, model.clock)) retiring.reset();
}

void start_poll_when_due(Tandor& model) {
  presence::PresenceState& state = model.presence;
  FriendsState& friends = model.friends_state;
  if (state.worker || model.now() < state.next_poll) return;
  // Emptying the map here means that the first answer after a sign-in has nothing to be compared
  // with and raises no alert.
  if (!model.session) {
    friends.presence_by_id.clear();
    state.since.reset();
    return;
  }
  const std::optional<std::string> url = presence::presence_url(model.relay_url);
  if (!url) {
    state.error = presence::PresenceError(fmt::format("cannot derive a presence URL from {}", model.relay_url));
    state.next_poll = model.now() + kPresenceRetry;
    return;
  }
  // With nobody to ask about, no request is made. The revision is dropped, so the first poll after
  // a friend appears does not build on an old answer.
  if (friends.friends.empty()) {
    friends.presence_by_id.clear();
    state.since.reset();
    state.next_poll = model.now() + kPresenceRetry;
    return;
  }
  std::vector<std::string> ids;
  for (const Friend& f : friends.friends) ids.push_back(f.id);
  state.worker = presence::start_presence_worker(
      presence::PresencePollRequest{*url, model.session->token, std::move(ids), state.since, state.http});
}

}  // namespace

void apply_presence(Tandor& model) {
  reap_retiring(model);
  // While a sign-in runs, no result is applied and no poll is started; a finished worker waits in
  // its slot.
  if (model.login_session) return;
  // Taken once, before the result is applied, so delays count from here: a failure handled at 100
  // s is retried from 115 s.
  const Clock::MonotonicTime now0 = model.now();
  presence::PresenceState& state = model.presence;
  if (state.worker) {
    if (!reap_finished_worker(*state.worker, kPresenceWorker, model.clock)) return;
    std::optional<presence::PresencePollOutcome> outcome;
    // A cancelled poll may belong to an earlier account or list of friends, so its result is
    // dropped. The worker is still released, and the next poll may start in this same tick.
    if (!state.worker->cancelled()) outcome = state.worker->results.try_take();
    state.worker.reset();
    if (outcome) {
      if (auto* snapshot = std::get_if<presence::Snapshot>(&*outcome)) {
        apply_snapshot(model, std::move(*snapshot), now0);
      } else if (std::holds_alternative<presence::SessionExpired>(std::get<presence::PresenceError>(*outcome))) {
        sign_out(model, true);
        // If the session file could not be removed, the session remains and sign_out's error
        // notice is left standing.
        if (!model.session) show_notice(model, NoticeKind::Info, ui_text(model.language, UiText::SessionExpired));
        return;
      } else {
        state.error = std::move(std::get<presence::PresenceError>(*outcome));
        state.next_poll = now0 + kPresenceRetry;
      }
    }
  }
  start_poll_when_due(model);
}

}  // namespace tandor::tray
