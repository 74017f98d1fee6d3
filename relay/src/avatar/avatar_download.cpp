#include "relay/src/avatar/avatar_download.hpp"

#include <utility>

#include "common/async/oneshot.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/net/http_client.hpp"
#include "relay/src/avatar/avatar_prepare.hpp"

namespace tandor::relay {
namespace {

namespace asio = boost::asio;

struct DownloadedBody {
  async::SemaphorePermit slot;
  std::string body;
};

// Step 2 of fetch_viewer_avatar, inside the time limit.
asio::awaitable<std::optional<DownloadedBody>> download_body(async::Semaphore& slots, std::string url,
                                                             net::HttpOptions options) {
  async::SemaphorePermit slot = co_await slots.acquire();
  net::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  Result<net::HttpResponse> response = co_await net::fetch(std::move(request), options);
  if (!response || response->status < 200 || response->status > 299) co_return std::nullopt;
  co_return DownloadedBody{std::move(slot), std::move(response->body)};
}

}  // namespace

BlockingRunner runtime_blocking_runner(async::Runtime& runtime) {
  return [&runtime](std::move_only_function<void()> job) {
    // Detached: the job runs to its end whether or not its result is still awaited.
    async::spawn(runtime.executor(), runtime.spawn_blocking(std::move(job)));
  };
}

AvatarDownloads::AvatarDownloads(AvatarDownloadSettings settings, BlockingRunner run_blocking)
    : settings_(std::move(settings)),
      run_blocking_(std::move(run_blocking)),
      permits_(settings_.avatar_permits),
      slots_(settings_.download_slots) {}

std::optional<AvatarUrl> AvatarDownloads::check_url(std::string_view account_id,
                                                    const std::optional<std::string>& avatar_url) const {
  if (!settings_.origin) return std::nullopt;
  return validate_avatar_url(*settings_.origin, account_id, avatar_url);
}

asio::awaitable<std::optional<std::string>> fetch_viewer_avatar(AvatarDownloads& downloads, AvatarUrl url) {
  // 1. A permit without waiting; held until this returns or is abandoned.
  std::optional<async::SemaphorePermit> permit = downloads.permits_.try_acquire();
  if (!permit) co_return std::nullopt;

  // 2. Slot, request, status and body within the time limit.
  const auto limit = downloads.settings_.time_limit;
  net::HttpOptions options;
  options.max_redirects = 0;
  options.max_body_bytes = downloads.settings_.max_body_bytes;
  options.deadline = std::chrono::steady_clock::now() + limit;
  options.lookup = downloads.settings_.lookup;
  auto download = download_body(downloads.slots_, std::string(url.text()), options);
  std::optional<std::optional<DownloadedBody>> downloaded = co_await async::with_timeout(std::move(download), limit);
  if (!downloaded || !*downloaded) co_return std::nullopt;

  // 3. Preparation on the blocking pool, outside the time limit; the job frees the slot.
  auto [sender, receiver] = async::make_oneshot<std::optional<std::string>>();
  auto job = [slot = std::move((*downloaded)->slot), body = std::move((*downloaded)->body),
              sender = std::move(sender)]() mutable {
    sender.send(prepare_viewer_avatar(std::move(body), std::move(slot)));
  };
  downloaded.reset();
  downloads.run_blocking_(std::move(job));
  std::optional<std::optional<std::string>> prepared = co_await receiver.wait();
  if (!prepared) co_return std::nullopt;  // the job was destroyed unrun
  co_return std::move(*prepared);
}

}  // namespace tandor::relay
