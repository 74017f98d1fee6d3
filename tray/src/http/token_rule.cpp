/*
 * Decides from a URL's scheme and host whether a token may travel with a request. The host comes
 * from libcurl's own URL parser, and the loopback test builds on it.
 */
#include "tray/src/http/token_rule.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <memory>

#include "common/net/url_host.hpp"

namespace tandor::tray {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string lower_prefix(std::string_view url) {
  std::string lower(url.substr(0, 8));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::optional<std::string> url_host(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string result(host);
  curl_free(host);
  // An IPv6 host comes back bracketed: "[::1]" becomes "::1" for the loopback check.
  if (result.size() >= 2 && result.front() == '[' && result.back() == ']') result = result.substr(1, result.size() - 2);
  return result;
}

bool goes_direct(std::string_view url) {
  auto host = url_host(url);
  return host && net::is_loopback_host(*host);
}

bool may_carry_token(std::string_view url) {
  const std::string lower = lower_prefix(url);
  if (lower.starts_with("https://")) return true;
  return lower.starts_with("http://") && goes_direct(url);
}

std::optional<std::string> refuse_secret_for(std::string_view url) {
  auto host = url_host(url);
  if (!host) return "invalid URL";
  if (may_carry_token(url)) return std::nullopt;
  return fmt::format("the session token is sent only over TLS or to a loopback host, not to {}", *host);
}

bool fits_in_header(std::string_view value) {
  // Unsigned matters: as a signed char, a byte from 0x80 up would be negative and fall below 0x20,
  // refusing UTF-8 text.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace tandor::tray
