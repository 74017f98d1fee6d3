/*
 * Drives the presence long-poll without waiting on it: each call collects a finished worker,
 * applies its answer and may start the next one. An answer updates both records, the presence
 * state with the revision and timing, the friends record with names, pictures and presence. The
 * next poll time is what separates an immediate follow-up from a delayed retry. Sign-out ends the
 * call before another poll can start.
 */
#include "tray/src/friends/presence_pump.hpp"

#include <fmt/format.h>

#include "tray/src/presence/presence_url.hpp"

namespace tandor::tray {
namespace {

using presence::PresenceError;
using presence::PresencePollOutcome;
using presence::Snapshot;

// True when a friend's name or avatar address changed.
bool apply_snapshot(presence::PresenceState& presence, FriendsState& friends, Snapshot snapshot) {
  presence.since = std::move(snapshot.revision);
  presence.error.reset();
  // Cleared first, so a friend the snapshot leaves out ends up with no presence entry instead of a
  // stale one.
  friends.presence_by_id.clear();
  bool renamed = false;
  for (presence::Entry& entry : snapshot.friends) {
    for (Friend& f : friends.friends) {
      if (f.id != entry.id) continue;
      // An absent name or avatar leaves the stored one alone, and an equal one does not count as a
      // change, so preferences are not saved after every answer.
      if (entry.name && *entry.name != f.name) {
        f.name = *entry.name;
        renamed = true;
      }
      if (entry.avatar_url && entry.avatar_url != f.avatar_url) {
        f.avatar_url = entry.avatar_url;
        renamed = true;
      }
    }
    // Stored even when the id matches no listed friend; if an id occurs twice, the later entry
    // wins.
    friends.presence_by_id.insert_or_assign(entry.id, std::move(entry.presence));
  }
  return renamed;
}

SyncEffects apply_outcome(presence::PresenceState& presence, FriendsState& friends, const SyncContext& context,
                          PresencePollOutcome outcome) {
  SyncEffects effects;
  const auto now = context.clock.monotonic_now();
  if (auto* snapshot = std::get_if<Snapshot>(&outcome)) {
    effects.save_preferences = apply_snapshot(presence, friends, std::move(*snapshot));
    // Due at once: the pump compares a later clock reading with this time, so the next poll starts
    // within the same call while credentials are there.
    presence.next_poll = now;
    return effects;
  }
  const PresenceError& error = std::get<PresenceError>(outcome);
  if (std::holds_alternative<presence::SessionExpired>(error)) {
    effects.sign_out = true;
    effects.after_sign_out =
        FriendsNotice{NoticeKind::Info, std::string(localized(context.language, "Your session expired. Sign in with Discord to reconnect."))};
    return effects;
  }
  presence.error = error;
  presence.next_poll = now + kPresenceRetryDelay;
  return effects;
}

void start_poll(presence::PresenceState& presence, const FriendsState& friends, const SyncContext& context) {
  auto url = presence::presence_url(context.relay_url);
  if (!url) {
    presence.error = PresenceError(fmt::format("cannot derive a presence URL from {}", context.relay_url));
    // A relay address that gives no URL is delayed like a failed poll; otherwise every tick would
    // try it again.
    presence.next_poll = context.clock.monotonic_now() + kPresenceRetryDelay;
    return;
  }
  std::vector<std::string> ids;
  // The ids are copied as they stand now, so a friend added while this poll runs is first asked
  // about in the next one.
  for (const Friend& f : friends.friends) ids.push_back(f.id);
  presence.worker = presence::start_presence_worker(
      presence::PresencePollRequest{*url, context.session->token, std::move(ids), presence.since, presence.http});
}

}  // namespace

SyncEffects pump_presence(presence::PresenceState& presence, FriendsState& friends, const SyncContext& context) {
  if (presence.retiring && reap_finished_worker(*presence.retiring, kPresenceWorker, context.clock)) {
    presence.retiring.reset();
  }
  SyncEffects effects;
  if (presence.worker) {
    // An unfinished worker ends the call here, which keeps at most one current poll running beside
    // a retiring one.
    if (!reap_finished_worker(*presence.worker, kPresenceWorker, context.clock)) return effects;
    std::optional<PresencePollOutcome> outcome;
    // A cancelled worker's answer is discarded unread, but its slot is freed and a new poll may
    // start below.
    if (!presence.worker->cancelled()) outcome = presence.worker->results.try_take();
    presence.worker.reset();
    if (outcome) effects = apply_outcome(presence, friends, context, std::move(*outcome));
    if (effects.sign_out) return effects;
  }
  const bool credentials = context.session && !context.signing_in;
  if (credentials && context.clock.monotonic_now() >= presence.next_poll) start_poll(presence, friends, context);
  return effects;
}

}  // namespace tandor::tray
