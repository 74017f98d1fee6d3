/*
 * Fetches avatars on background workers along two paths, one for the user's own picture and one
 * for the friends' pictures. Both download through fetch_bytes and decode in the worker. Workers
 * get their addresses by value and hand pictures back only through the results channel;
 * start_avatar_fetch and pump_friend_avatars take them out on the caller's side, so FriendsState
 * is never touched by a worker. Each path starts a new worker only after the previous one has been
 * reaped.
 */
#include "tray/src/friends/avatar_fetch.hpp"

#include <algorithm>

#include "tray/src/friends/avatar_decode.hpp"
#include "tray/src/http/token_rule.hpp"

namespace tandor::tray {
namespace {

// Addresses from other users: the same rule as for a secret, https or http to a loopback host.
bool allowed_avatar_url(const std::string& url) { return url_host(url) && may_carry_token(url); }

std::optional<AvatarPicture> fetch_and_decode(AvatarClientSlot& slot, const std::string& url, const std::atomic<bool>* cancel) {
  auto bytes = fetch_bytes(slot, url, cancel);
  if (!bytes) return std::nullopt;
  return decode_avatar(*bytes);
}

// A friend counts as wanted until a picture is stored, so a failed download stays in this list and
// only the retry table holds it back.
std::vector<AvatarJob> wanted_jobs(const FriendsState& state) {
  std::vector<AvatarJob> jobs;
  for (const Friend& f : state.friends) {
    if (f.avatar_url && !state.friend_avatars.contains(f.id)) jobs.push_back({f.id, *f.avatar_url});
  }
  return jobs;
}

}  // namespace

std::optional<std::string> fetch_bytes(AvatarClientSlot& slot, const std::string& url, const std::atomic<bool>* cancel) {
  if (!allowed_avatar_url(url)) return std::nullopt;
  // The client is built on first use and kept in the caller's slot, so the later jobs of one run
  // reuse it.
  if (!slot) {
    auto built = PooledHttp::build();
    if (!built) return std::nullopt;
    slot = std::move(*built);
  }
  HttpRequest request{.url = url, .max_response_bytes = kAvatarBodyLimit, .cancel = cancel};
  // Turns away a body announced as too large before it is read. Without an announced length the
  // request goes on, and max_response_bytes sets the bound.
  request.on_head = [](long, std::optional<std::uint64_t> announced, std::string_view) {
    return !announced || *announced <= kAvatarBodyLimit;
  };
  auto reply = slot->send(request);
  if (!reply) return std::nullopt;
  return std::move(reply->body);
}

void avatar_fetch_worker(const std::string& url, WorkerContext<std::optional<AvatarPicture>> context) {
  if (context.cancelled()) return;
  AvatarClientSlot slot;
  auto bytes = fetch_bytes(slot, url, context.cancel.get());
  // Checked again after the download and after the decode, since a stop may arrive during either.
  if (context.cancelled()) return;
  std::optional<AvatarPicture> picture;
  if (bytes) picture = decode_avatar(*bytes);
  if (context.cancelled()) return;
  context.results.send(std::move(picture));
}

std::optional<AvatarPicture> start_avatar_fetch(AvatarSlot& slot, const Clock& clock) {
  std::optional<AvatarPicture> result;
  if (slot.worker) {
    // While the old worker still runs, the pending address stays queued for a later call.
    if (!reap_finished_worker(*slot.worker, kAvatarWorker, clock)) return result;
    // A picture that finished after a stop request belongs to the earlier request and is dropped
    // with the worker.
    if (!slot.worker->stop_requested_at) {
      if (auto taken = slot.worker->results.try_take()) result = std::move(*taken);
    }
    slot.worker.reset();
  }
  // Taking the address out of the slot makes one request start one fetch.
  if (auto url = std::exchange(slot.pending_avatar_url, std::nullopt)) {
    slot.worker = start_worker<std::optional<AvatarPicture>>(
        kAvatarWorker, [url = std::move(*url)](WorkerContext<std::optional<AvatarPicture>> context) {
          avatar_fetch_worker(url, std::move(context));
        });
  }
  return result;
}

void stop_avatar_fetch(AvatarSlot& slot, const Clock& clock) { request_worker_stop(slot.worker, clock); }

void friend_avatar_fetch_worker(const std::vector<AvatarJob>& jobs, WorkerContext<FriendAvatarResult> context) {
  AvatarClientSlot slot;
  for (const AvatarJob& job : jobs) {
    if (context.cancelled()) return;
    auto picture = fetch_and_decode(slot, job.url, context.cancel.get());
    if (context.cancelled()) return;
    // Sent after each job, failures included, so finished pictures can show while the rest are
    // still downloading. The address goes along so that the receiver can tell whether it is still
    // the wanted one.
    context.results.send(FriendAvatarResult{job.friend_id, job.url, std::move(picture)});
  }
}

void pump_friend_avatars(FriendAvatarFetch& fetch, FriendsState& state, const Clock& clock) {
  const auto now = clock.monotonic_now();
  const std::vector<AvatarJob> wanted = wanted_jobs(state);
  auto wanted_with = [&](const std::string& id, const std::string& url) {
    return std::find(wanted.begin(), wanted.end(), AvatarJob{id, url}) != wanted.end();
  };
  // Forgets delays for friends who left, got a picture or changed address. If address A fails at
  // 100 s it waits until 130 s, but a switch to B at 110 s removes the entry and B need not wait.
  std::erase_if(fetch.retry, [&](const auto& entry) { return !wanted_with(entry.first, entry.second.url); });

  if (fetch.worker) {
    // Read before the results are drained: a picture sent after the drain is then found on the
    // next call instead of being lost when the worker is reset.
    const bool ended = fetch.worker->finished();
    if (ended) reap_finished_worker(*fetch.worker, kFriendAvatarWorker, clock);
    while (auto result = fetch.worker->results.try_take()) {
      // Results of a stopped run, or for a friend or address no longer wanted, are discarded
      // without a retry entry.
      if (fetch.worker->cancelled() || !wanted_with(result->friend_id, result->url)) continue;
      if (result->picture) {
        state.friend_avatars[result->friend_id] = std::make_shared<const AvatarPicture>(std::move(*result->picture));
      } else {
        fetch.retry[result->friend_id] = {result->url, now + kAvatarRetryDelay};
      }
    }
    if (!ended) return;
    fetch.worker.reset();
  }

  std::vector<AvatarJob> jobs;
  // Computed afresh, because the drain above may have stored pictures that `wanted` still lists.
  for (const AvatarJob& job : wanted_jobs(state)) {
    auto retry = fetch.retry.find(job.friend_id);
    if (retry != fetch.retry.end() && retry->second.not_before > now) continue;
    jobs.push_back(job);
  }
  if (jobs.empty()) return;
  fetch.worker = start_worker<FriendAvatarResult>(
      kFriendAvatarWorker, [jobs = std::move(jobs)](WorkerContext<FriendAvatarResult> context) {
        friend_avatar_fetch_worker(jobs, std::move(context));
      });
}

}  // namespace tandor::tray
