#pragma once
// Downloading avatars on background workers: the signed-in user's own picture, and the friends'
// pictures one after another. Addresses come from other users, so only https (http only to a
// loopback host) is fetched, no redirect is followed and no body over 4 MiB is read.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "tray/src/background/worker_handle.hpp"
#include "tray/src/friends/avatar_picture.hpp"
#include "tray/src/http/pooled_http.hpp"
#include "tray/src/friends/friends_state.hpp"

namespace tandor::tray {

inline constexpr std::size_t kAvatarBodyLimit = 4'194'304;
inline constexpr std::chrono::seconds kAvatarRetryDelay{30};

// The calling run's client, built on its first fetch.
using AvatarClientSlot = std::shared_ptr<PooledHttp>;

// The body of a GET to `url`, or nothing: refused address, transport failure, or a body (declared
// or read) over 4 MiB. The status is not looked at; an error page then fails to decode.
std::optional<std::string> fetch_bytes(AvatarClientSlot& slot, const std::string& url, const std::atomic<bool>* cancel = nullptr);

struct AvatarSlot {
  AvatarSlot() = default;
  AvatarSlot(const AvatarSlot&) = delete;
  AvatarSlot& operator=(const AvatarSlot&) = delete;
  ~AvatarSlot() { drop_avatar_worker(worker); }

  std::optional<WorkerHandle<std::optional<AvatarPicture>>> worker;
  std::optional<std::string> pending_avatar_url;
};

void avatar_fetch_worker(const std::string& url, WorkerContext<std::optional<AvatarPicture>> context);

// Once per tick: collects a finished fetch (its picture, unless it was asked to stop) and starts
// the pending URL when no fetch runs.
std::optional<AvatarPicture> start_avatar_fetch(AvatarSlot& slot, const Clock& clock);

// Asks a running own-avatar fetch to stop, so its late picture is never taken (a new sign-in).
void stop_avatar_fetch(AvatarSlot& slot, const Clock& clock);

struct AvatarJob {
  std::string friend_id;
  std::string url;
  friend bool operator==(const AvatarJob&, const AvatarJob&) = default;
};

struct FriendAvatarResult {
  std::string friend_id;
  std::string url;
  std::optional<AvatarPicture> picture;
};

void friend_avatar_fetch_worker(const std::vector<AvatarJob>& jobs, WorkerContext<FriendAvatarResult> context);

struct FriendAvatarFetch {
  FriendAvatarFetch() = default;
  FriendAvatarFetch(const FriendAvatarFetch&) = delete;
  FriendAvatarFetch& operator=(const FriendAvatarFetch&) = delete;
  ~FriendAvatarFetch() { drop_friend_avatar_worker(worker); }

  struct Retry {
    std::string url;
    Clock::MonotonicTime not_before;
  };
  std::optional<WorkerHandle<FriendAvatarResult>> worker;
  std::map<std::string, Retry> retry;
};

// Once per tick: fetches the pictures of friends that have an address and no picture yet, one
// worker at a time, storing each picture in `state.friend_avatars` as it arrives; a failed one
// is tried again 30 s later, or as soon as no worker runs when its address changed.
void pump_friend_avatars(FriendAvatarFetch& fetch, FriendsState& state, const Clock& clock);

}  // namespace tandor::tray
