/*
 * Takes one diagnostics upload from admission to storage and answers with the new report's id.
 * upload_diagnostics runs the cheaper refusals first: a free slot, the sender's identity, the
 * account's window and the declared length all come before the body is read. The body is then
 * parsed and validated, and what passes is wrapped in an envelope and written as a blob. Uploads
 * share one DiagnosticsState, whose window map may be touched only while windows_lock is held.
 */
#include "relay/src/diagnostics/upload_diagnostics.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "common/digest.hpp"
#include "common/output.hpp"
#include "common/random.hpp"
#include "relay/src/auth/request_auth.hpp"

namespace tandor::relay::diagnostics {
namespace {

namespace http = boost::beast::http;
using server::HttpResponse;
using server::text_response;

HttpResponse too_many_uploads() {
  return text_response("too many diagnostics uploads; try again shortly", http::status::too_many_requests);
}
HttpResponse limit_reached() {
  return text_response("diagnostics upload limit reached; try again shortly", http::status::too_many_requests);
}
HttpResponse unavailable() {
  return text_response("diagnostics uploads are temporarily unavailable", http::status::service_unavailable);
}
HttpResponse too_large() {
  return text_response("diagnostics upload exceeds the size limit", http::status::payload_too_large);
}
HttpResponse invalid_payload() { return text_response("invalid diagnostics upload payload", http::status::bad_request); }
HttpResponse timed_out() {
  return text_response("diagnostics upload timed out; try again", http::status::request_timeout);
}

std::optional<std::string> first_header(const server::HttpRequest& head, http::field field) {
  auto found = head.find(field);
  if (found == head.end()) return std::nullopt;
  return std::string(found->value());
}

// Digits with an optional leading "+"; anything else is no declared length.
std::optional<std::uint64_t> declared_length(const server::HttpRequest& head) {
  // from_chars takes no leading plus sign, so it is removed first. A number too large for 64 bits
  // or text such as "12ab" counts as no declared length, which leaves the limit to the body read.
  auto text = first_header(head, http::field::content_length);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

HttpResponse created(const std::string& report_id) {
  // The id goes into the JSON unescaped, which works because new_report_id yields hexadecimal
  // digits alone.
  HttpResponse response = text_response("{\"report_id\":\"" + report_id + "\"}", http::status::created);
  response.set(http::field::content_type, "application/json");
  return response;
}

}  // namespace

// The window is fixed from the account's first counted upload and refusals do not extend it. With
// uploads at 0, 10 and 20 s, one at 59 s is refused and one at 60 s opens a new window.
bool check_upload_window(UploadWindows& windows, const std::string& account_id, Clock::MonotonicTime now) {
  // Expired windows go first, so that they neither block their account nor take up places in the
  // bounded map.
  std::erase_if(windows, [&](const auto& entry) { return now - entry.second.started >= kUploadWindowLength; });
  auto found = windows.find(account_id);
  if (found == windows.end()) {
    // A full map turns away accounts without a window, while tracked ones continue; this bounds
    // the memory the map can take.
    if (windows.size() >= kTrackedAccounts) return false;
    found = windows.emplace(account_id, UploadWindow{.started = now, .count = 0}).first;
  }
  if (found->second.count >= kUploadsPerWindow) return false;
  ++found->second.count;
  return true;
}

std::string new_report_id() {
  std::array<unsigned char, 16> bytes{};
  random::fill_bytes(bytes.data(), bytes.size());
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bytes) {
    // High half first: byte 0xa3 becomes "a3", so 16 bytes give 32 digits.
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0f];
  }
  return id;
}

// The parameters are taken by value so that they live in the coroutine's own frame across the
// suspension.
boost::asio::awaitable<Status> store_diagnostics_report(storage::DiagnosticsStore store, std::string report_id,
                                                        std::string account_id, DiagnosticsUploadRequest request) {
  const std::uint64_t received_at = unix_millis(store.clock->wall_now());
  // The stored envelope carries the SHA-256 of the account id in place of the id itself.
  std::string envelope = encode_envelope(received_at, sha256_hex(account_id), request);
  std::string blob = store.container + "/reports/" + report_id + ".json";
  // The store is moved from here, so its clock and container have to be read in the lines above.
  co_return co_await storage::put_block_blob(std::move(store), std::move(blob), std::move(envelope));
}

boost::asio::awaitable<HttpResponse> upload_diagnostics(std::shared_ptr<DiagnosticsState> state,
                                                        const server::HttpRequest& head, server::RequestBody& body,
                                                        server::AppState app) {
  // Held in a local until the coroutine ends, so the slot limit spans authentication, the body
  // read and the storage write.
  auto slot = state->upload_slots.try_acquire();
  if (!slot) co_return too_many_uploads();

  auto identity = co_await auth::authenticate_request(app.auth_store, first_header(head, http::field::authorization));
  if (!identity) co_return server::auth_refusal_response(identity.error());

  {
    // The inner scope drops the lock before the body is read; otherwise one slow sender would hold
    // up the window check of other accounts.
    auto windows = co_await state->windows_lock.lock();
    // The upload is counted here, so one refused later for its size or content still uses up part
    // of the allowance.
    const bool admitted = check_upload_window(state->upload_windows, identity->id, state->clock->monotonic_now());
    if (!admitted) co_return limit_reached();
  }
  if (!state->store) co_return unavailable();
  // Spares reading a body that declares itself too large. The read below applies the same limit to
  // what really arrives, since the header may be absent or wrong.
  if (auto length = declared_length(head); length && *length > kMaxBodyBytes) co_return too_large();

  auto bytes = co_await body.read(kMaxBodyBytes, kBodyTimeLimit);
  if (!bytes) {
    if (bytes.error() == server::BodyFailure::TooLarge) co_return too_large();
    if (bytes.error() == server::BodyFailure::TimedOut) co_return timed_out();
    co_return invalid_payload();
  }
  auto request = parse_upload(*bytes);
  if (!request || !validate_upload(*request)) co_return invalid_payload();

  std::string report_id = new_report_id();
  Status stored = co_await store_diagnostics_report(*state->store, report_id, identity->id, std::move(*request));
  if (!stored) {
    // The detail goes to the log, while the client gets the same general answer as when no store
    // is configured.
    output::err_line("[diagnostics] upload failed: " + stored.error().full());
    co_return unavailable();
  }
  co_return created(report_id);
}

}  // namespace tandor::relay::diagnostics
