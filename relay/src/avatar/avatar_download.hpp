#pragma once
// Avatar downloads (`fetch_viewer_avatar`): the process-wide limits (16 avatar
// permits, 4 download slots), the avatar HTTP client's settings, and the download of one checked
// avatar URL followed by its preparation on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "common/async/runtime.hpp"
#include "common/async/semaphore.hpp"
#include "common/net/name_lookup.hpp"
#include "relay/src/avatar/avatar_url.hpp"
#include "relay/src/avatar/cdn_origin.hpp"

namespace tandor::relay {

struct AvatarDownloadSettings {
  // Nothing: avatar downloads are off (every URL is refused).
  std::optional<CdnOrigin> origin{};
  std::size_t avatar_permits = 16;
  std::size_t download_slots = 4;
  // From taking the permit: waiting for a slot, the request, the status and the whole body.
  std::chrono::steady_clock::duration time_limit = std::chrono::seconds(3);
  std::size_t max_body_bytes = 65536;
  // Empty: the system's resolver.
  net::LookupFunction lookup{};
};

// Starts `job` on a thread for blocking work. The job must run (or be destroyed unrun, at
// shutdown) whether or not anyone still waits for it.
using BlockingRunner = std::function<void(std::move_only_function<void()> job)>;

// The runtime's blocking pool as a BlockingRunner; the runtime must outlive the AvatarDownloads.
BlockingRunner runtime_blocking_runner(async::Runtime& runtime);

// One per relay process, shared by all connections. Thread-safe.
class AvatarDownloads {
 public:
  AvatarDownloads(AvatarDownloadSettings settings, BlockingRunner run_blocking);
  AvatarDownloads(const AvatarDownloads&) = delete;
  AvatarDownloads& operator=(const AvatarDownloads&) = delete;

  const AvatarDownloadSettings& settings() const { return settings_; }

  // `validate_avatar_url` against this relay's CDN origin; nothing when downloads are off.
  std::optional<AvatarUrl> check_url(std::string_view account_id, const std::optional<std::string>& avatar_url) const;

  std::size_t free_avatar_permits() const { return permits_.available(); }
  std::size_t free_download_slots() const { return slots_.available(); }

 private:
  friend boost::asio::awaitable<std::optional<std::string>> fetch_viewer_avatar(AvatarDownloads&, AvatarUrl);

  AvatarDownloadSettings settings_;
  BlockingRunner run_blocking_;
  async::Semaphore permits_;
  async::Semaphore slots_;
};

// The work of one AvatarFetch: the avatar text, or nothing on any failure (no permit free, time
// limit, connection error, status outside 200-299, a declared or received body over the limit,
// an image that cannot be prepared). Follows no redirects. Run it on a strand (every task is).
//
// Abandoning it (cancelling or aborting the task that awaits it) returns its permit at once and
// its slot at once during the download; a preparation already handed to the blocking pool runs to
// its end, frees the slot then, and its result is dropped. `downloads` must outlive the call.
boost::asio::awaitable<std::optional<std::string>> fetch_viewer_avatar(AvatarDownloads& downloads, AvatarUrl url);

}  // namespace tandor::relay
