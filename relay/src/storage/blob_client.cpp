/*
 * Uploads one JSON document to Azure Blob Storage as a block blob, authorised with the account's
 * shared key. load_diagnostics_store builds the settings from the environment, and put_block_blob
 * checks them again, signs the request and sends it. The signature covers the length, date, type,
 * version and path, so what blob_string_to_sign writes and the headers put_block_blob sends must
 * change together.
 */
#include "relay/src/storage/blob_client.hpp"

#include <fmt/format.h>

#include "common/environment.hpp"
#include "common/net/http_client.hpp"
#include "relay/src/storage/endpoint.hpp"
#include "relay/src/storage/shared_key.hpp"

namespace tandor::relay::storage {
namespace {

using boost::asio::awaitable;

// Used in both the signed text and the Content-Type header, which have to agree.
constexpr std::string_view kContentType = "application/json";

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The path goes unescaped into the URL and the signature, so it may hold nothing that either
// would read differently.
Status check_blob_path(const DiagnosticsStore& store, std::string_view path) {
  // The trailing slash makes the container match whole: with container "diag", the path
  // "diagnostics/a.json" is refused.
  const std::string prefix = store.container + "/";
  if (!path.starts_with(prefix)) return fail("blob path lies outside the diagnostics container");
  std::string_view name = path.substr(prefix.size());
  std::size_t start = 0;
  // "<=" gives an empty name or one ending in "/" a last, empty segment, which is then refused.
  // For "a/b" start goes 0, 2, 4 and the loop ends, since 4 is past the size of 3.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    // Dot segments could be resolved away in a URL, and the request would then name another path
    // than the signed one.
    if (segment.empty() || segment == "." || segment == "..") return fail("blob path has an empty or dot segment");
    for (char c : segment) {
      if (!(is_lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_')) {
        return fail("blob path holds a character outside its allowed set");
      }
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string public_blob_endpoint(std::string_view account) {
  return fmt::format("https://{}.blob.core.windows.net", account);
}

// Applies Azure's container naming rules: 3 to 63 lower-case letters, digits and single hyphens,
// with a letter or digit at both ends. "app-logs" passes; "-logs" and "app--logs" do not.
bool is_diagnostics_container_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 63) return false;
  if (!is_lower_alnum(name.front()) || !is_lower_alnum(name.back())) return false;
  if (name.find("--") != std::string_view::npos) return false;
  for (char c : name) {
    if (!is_lower_alnum(c) && c != '-') return false;
  }
  // A well-formed name, but refused here so that diagnostics cannot be directed into a container
  // called that.
  return name != "releases";
}

// Returns nothing when a setting is absent or fails its check, without saying which one. Fields
// not assigned here, such as the clock and the timeouts, keep the defaults of DiagnosticsStore.
std::optional<DiagnosticsStore> load_diagnostics_store() {
  auto container = env_text("TANDOR_DIAGNOSTICS_CONTAINER");
  auto account = env_text("TANDOR_TABLE_ACCOUNT");
  auto key = env_text("TANDOR_TABLE_KEY");
  if (!container || !account || !key || key->empty()) return std::nullopt;
  // Must come before the endpoint is built, since the account name becomes part of its host name.
  if (!is_storage_account_name(*account) || !is_diagnostics_container_name(*container)) return std::nullopt;
  DiagnosticsStore store;
  store.endpoint = endpoint_override("TANDOR_BLOB_ENDPOINT").value_or(public_blob_endpoint(*account));
  // Covers an overriding endpoint as well as the public one.
  if (!check_endpoint(store.endpoint)) return std::nullopt;
  // Moved only now, because the checks and public_blob_endpoint above still read it.
  store.account = std::move(*account);
  store.key = std::move(*key);
  store.container = std::move(*container);
  return store;
}

// Lays out the text that the service rebuilds from the request it receives; one differing byte or
// line makes the signatures disagree. A header that is not sent still takes up its empty line. A
// 12-byte upload starts "PUT", two empty lines, "12", an empty line, "application/json".
std::string blob_string_to_sign(const DiagnosticsStore& store, std::size_t content_length, std::string_view date,
                                std::string_view blob_path) {
  // Since version 2015-02-21 a zero length is signed as an empty line.
  const std::string length = content_length == 0 ? std::string() : std::to_string(content_length);
  // The x-ms- lines stand in alphabetical order, as the scheme demands, and list each x-ms- header
  // that put_block_blob sends. Another such header needs its line here, in its sorted place.
  return fmt::format(
      "PUT\n"
      "\n"      // Content-Encoding
      "\n"      // Content-Language
      "{}\n"    // Content-Length
      "\n"      // Content-MD5
      "{}\n"    // Content-Type
      "\n"      // Date: it travels in x-ms-date
      "\n\n\n\n"  // If-Modified-Since, If-Match, If-None-Match, If-Unmodified-Since
      "\n"      // Range
      "x-ms-blob-type:BlockBlob\n"
      "x-ms-date:{}\n"
      "x-ms-version:{}\n"
      "{}",
      length, kContentType, date, kBlobVersion, canonical_resource(store.account, store.endpoint, blob_path));
}

// Length, date and path must be the very values the request goes out with. A failure to sign with
// the key is handed back unchanged.
Result<std::string> sign_blob_request(const DiagnosticsStore& store, std::size_t content_length,
                                      std::string_view date, std::string_view blob_path) {
  auto signature = sign_with_account_key(store.key, blob_string_to_sign(store, content_length, date, blob_path));
  if (!signature) return fail(std::move(signature.error()));
  return fmt::format("SharedKey {}:{}", store.account, *signature);
}

// Takes the phrase from this table and not from the server's answer, so messages have a fixed
// wording: 403 gives "403 Forbidden", 299 gives "299 <unknown status code>".
std::string status_code_text(unsigned status) {
  std::string_view phrase;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    // Returns directly, so phrase is set whenever the last line is reached.
    default: return fmt::format("{} <unknown status code>", status);
  }
  return fmt::format("{} {}", status, phrase);
}

// Parameters are taken by value because the coroutine may still be suspended when the caller's own
// objects are gone. Settings and path are checked before anything is signed, and signing comes
// before any network use. store.clock must point to a clock.
awaitable<Status> put_block_blob(DiagnosticsStore store, std::string blob_path, std::string content) {
  // A store from load_diagnostics_store passes these; one built by hand must too.
  constexpr std::string_view kUnreachable = "could not reach diagnostics blob storage";
  if (!is_storage_account_name(store.account)) {
    co_return fail(Error(std::string(kUnreachable)).caused_by(Error("storage account name is not valid")));
  }
  if (auto allowed = check_endpoint(store.endpoint); !allowed) {
    co_return fail(Error(std::string(kUnreachable)).caused_by(allowed.error()));
  }
  // Reported without the "could not reach" wrapper, unlike a bad account name or endpoint.
  if (auto checked = check_blob_path(store, blob_path); !checked) co_return fail(std::move(checked.error()));
  // Read once and used for both the signature and x-ms-date; a second reading could fall in the
  // next second and spoil the signature.
  const std::string date = http_date(store.clock->wall_now());
  // Needs content.size() while content is still whole; it is moved into the request body further
  // down.
  auto authorization = sign_blob_request(store, content.size(), date, blob_path);
  if (!authorization) co_return fail(std::move(authorization.error()));

  net::HttpRequest request;
  request.method = "PUT";
  // Endpoint and path are the same two values that went into the signed resource, and the path is
  // not escaped on the way.
  request.url = fmt::format("{}/{}", store.endpoint, blob_path);
  request.headers = {
      {"Authorization", std::move(*authorization)},
      {"x-ms-blob-type", "BlockBlob"},
      {"x-ms-date", date},
      {"x-ms-version", std::string(kBlobVersion)},
      {"Content-Type", std::string(kContentType)},
  };
  request.body = std::move(content);

  net::HttpOptions options;
  options.max_redirects = 0;  // the request carries a signature
  // Counted on the steady clock, so a change of the system time neither shortens nor extends the
  // wait.
  options.deadline = std::chrono::steady_clock::now() + store.request_timeout;
  options.connect_timeout = store.connect_timeout;
  // Only a kept connection that the service closed while it sat idle makes the client send this
  // again, on a new connection; a Put Blob of the same bytes stores the same blob.
  options.reuse_connections = true;
  auto sending = net::fetch(std::move(request), options);
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(Error(std::string(kUnreachable)).caused_by(sent.error()));
  // Put Blob answers 201 when the blob is stored; any other status, even 200, is reported as a
  // rejection.
  if (sent->status != 201) {
    co_return fail(fmt::format("blob storage rejected diagnostics upload with status {}", status_code_text(sent->status)));
  }
  co_return Status{};
}

}  // namespace tandor::relay::storage
