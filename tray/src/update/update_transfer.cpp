/*
 * Runs one blocking HTTP request and streams its body into the caller's sink. The head callback,
 * the body callback and the final mapping share one `failure` slot: a callback that refuses fills
 * it and returns false, and once perform_http returns, that stored reason is reported ahead of the
 * transport's own error.
 */
#include "tray/src/update/update_transfer.hpp"

#include <fmt/format.h>
#include <optional>

namespace tandor::tray {

Status fetch_update_body(HttpRequest request, const UpdateTransfer& transfer, std::string_view send_context,
                         std::string_view status_context, const std::function<Status(std::string_view)>& sink) {
  std::optional<Error> failure;
  std::size_t total = 0;
  auto cancelled = [&] {
    if (!transfer.cancel.load(std::memory_order_acquire)) return false;
    failure = Error("update cancelled");
    return true;
  };
  request.follow_redirects = false;
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = transfer.total_timeout;
  request.stall_timeout = std::chrono::seconds(30);
  request.max_response_bytes = static_cast<std::size_t>(-1);
  request.cancel = &transfer.cancel;
  request.on_head = [&](long status, std::optional<std::uint64_t> length, std::string_view) {
    // Only a success carries the document: a redirect is not followed, so its body is not it.
    if (status < 200 || status > 299) {
      failure = Error(fmt::format("HTTP status {}", status)).context(std::string(status_context));
      return false;
    }
    if (cancelled()) return false;
    if (length && *length > transfer.limit) {
      failure = Error(std::string(transfer.announced_too_large));
      return false;
    }
    return !cancelled();
  };
  request.on_body = [&](std::string_view chunk) {
    if (cancelled()) return false;
    // The subtraction cannot wrap, because total is capped at the limit first. With a limit of 100
    // and 90 read, a chunk of 10 passes and one of 11 fails before the sink sees it.
    if (chunk.size() > transfer.limit - std::min(total, transfer.limit)) {
      failure = Error("download exceeds its size limit");
      return false;
    }
    total += chunk.size();
    if (auto written = sink(chunk); !written) {
      failure = written.error();
      return false;
    }
    return true;
  };
  auto response = perform_http(request);
  if (failure) return fail(*failure);
  if (response) return {};
  // Reached when the transport noticed the cancel flag itself, so no callback had filled
  // `failure`.
  if (response.error().kind == HttpFailure::cancelled) return fail("update cancelled");
  return fail(Error(response.error().error).context(std::string(send_context)));
}

}  // namespace tandor::tray
