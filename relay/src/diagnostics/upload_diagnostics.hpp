#pragma once
// POST /diagnostics: a signed-in user's troubleshooting report, bounded in load, size and time,
// checked, wrapped in its envelope and stored as one blob.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/async/mutex.hpp"
#include "common/async/semaphore.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "relay/src/diagnostics/upload_request.hpp"
#include "relay/src/server/app_state.hpp"
#include "relay/src/server/http_response.hpp"
#include "relay/src/server/request_body.hpp"
#include "relay/src/storage/blob_client.hpp"

namespace tandor::relay::diagnostics {

inline constexpr std::size_t kUploadSlots = 4;
inline constexpr std::uint32_t kUploadsPerWindow = 3;
inline constexpr auto kUploadWindowLength = std::chrono::seconds(60);
inline constexpr std::size_t kTrackedAccounts = 4096;
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
inline constexpr auto kBodyTimeLimit = std::chrono::seconds(5);

struct UploadWindow {
  Clock::MonotonicTime started{};
  std::uint32_t count = 0;
};

using UploadWindows = std::unordered_map<std::string, UploadWindow>;

// One per relay, shared by every upload.
struct DiagnosticsState {
  std::optional<storage::DiagnosticsStore> store{};  // nothing: uploads are not configured
  async::Semaphore upload_slots{kUploadSlots};
  async::Mutex windows_lock{};
  UploadWindows upload_windows{};  // under windows_lock
  const Clock* clock = &system_clock();
};

// Under the windows' lock: drops windows 60 s old, then counts one upload of `account_id`, or
// refuses when its window holds three already or 4096 other accounts are tracked.
bool check_upload_window(UploadWindows& windows, const std::string& account_id, Clock::MonotonicTime now);

// 32 lowercase hexadecimal digits of a 128-bit CSPRNG value.
std::string new_report_id();

boost::asio::awaitable<Status> store_diagnostics_report(storage::DiagnosticsStore store, std::string report_id,
                                                        std::string account_id, DiagnosticsUploadRequest request);

boost::asio::awaitable<server::HttpResponse> upload_diagnostics(std::shared_ptr<DiagnosticsState> state,
                                                                const server::HttpRequest& head,
                                                                server::RequestBody& body, server::AppState app);

}  // namespace tandor::relay::diagnostics
