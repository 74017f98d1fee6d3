#pragma once
// The one request shape both update transfers use: no redirects, the release-store time-outs,
// cancel points around every step, and a size limit tested on the announced length and while
// reading.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "common/error.hpp"
#include "tray/src/http/blocking_http.hpp"

namespace tandor::tray {

struct UpdateTransfer {
  const std::atomic<bool>& cancel;
  std::size_t limit;
  std::string_view announced_too_large;  // the failure for an announced length above the limit
  // Whole-request limit; 0 for none (a download is bounded per read instead).
  std::chrono::seconds total_timeout{30};
};

// Sends `request`; a failure to get an answer has `send_context`, any status outside 200 to 299
// (a redirect included) `status_context`. Each body chunk goes to `sink`, whose failure ends the transfer.
Status fetch_update_body(HttpRequest request, const UpdateTransfer& transfer, std::string_view send_context,
                         std::string_view status_context, const std::function<Status(std::string_view)>& sink);

}  // namespace tandor::tray
