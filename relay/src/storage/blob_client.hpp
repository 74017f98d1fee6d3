#pragma once
// Troubleshooting reports go to Azure Blob storage as block blobs through one Put Blob request,
// signed with SharedKey. The relay never reads, lists or deletes blobs.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace tandor::relay::storage {

inline constexpr std::string_view kBlobVersion = "2021-12-02";
inline constexpr std::chrono::seconds kBlobRequestTimeout{8};
inline constexpr std::chrono::seconds kBlobConnectTimeout{3};

// Immutable once loaded. Account and container passed their naming rules, so both are safe in a
// host name, a URL path and the signed resource as they are.
struct DiagnosticsStore {
  std::string account{};    // TANDOR_TABLE_ACCOUNT
  std::string key{};        // TANDOR_TABLE_KEY, base64 text decoded anew for every signature
  std::string container{};  // TANDOR_DIAGNOSTICS_CONTAINER
  std::string endpoint{};   // no trailing slash; TANDOR_BLOB_ENDPOINT or the account's public endpoint
  // From the start of the request, connecting included.
  std::chrono::milliseconds request_timeout = kBlobRequestTimeout;
  // Name lookup, TCP and TLS, from the start of the request.
  std::chrono::milliseconds connect_timeout = kBlobConnectTimeout;
  const Clock* clock = &system_clock();  // the x-ms-date of every request
};

std::string public_blob_endpoint(std::string_view account);

// 3 to 63 of a-z, 0-9 and "-", a letter or digit at both ends, no "--", and not "releases".
bool is_diagnostics_container_name(std::string_view name);

// Nothing (uploads unavailable) when TANDOR_DIAGNOSTICS_CONTAINER, TANDOR_TABLE_ACCOUNT or
// TANDOR_TABLE_KEY is missing or breaks its rules, or when TANDOR_BLOB_ENDPOINT is set to an
// endpoint that signed requests may not go to. Prints nothing.
std::optional<DiagnosticsStore> load_diagnostics_store();

// The SharedKey string-to-sign of a Put Blob with the fixed headers of this client.
std::string blob_string_to_sign(const DiagnosticsStore& store, std::size_t content_length, std::string_view date,
                                std::string_view blob_path);

// "SharedKey {account}:{signature}"; fails only when the key is not base64.
Result<std::string> sign_blob_request(const DiagnosticsStore& store, std::size_t content_length,
                                      std::string_view date, std::string_view blob_path);

// "{code} {standard reason phrase}", or "{code} <unknown status code>" for a code without one.
std::string status_code_text(unsigned status);

// Stores `content` under "{container}/{name}" with one request and no retry. Uploads share kept-alive
// connections to the endpoint. Only a 201 answer is
// success; redirects are not followed. The path must lie in the store's container and use only
// letters, digits, "-", ".", "_" and "/" between non-empty segments.
boost::asio::awaitable<Status> put_block_blob(DiagnosticsStore store, std::string blob_path, std::string content);

}  // namespace tandor::relay::storage
