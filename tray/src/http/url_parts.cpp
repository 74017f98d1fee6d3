/*
 * Splits an absolute URL with libcurl's parser and copies the pieces into plain strings and flags.
 * Text that does not parse, or has no host, comes back as an error.
 */
#include "tray/src/http/url_parts.hpp"

#include <cctype>
#include <curl/curl.h>
#include <memory>

namespace tandor::tray {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  // The text belongs to libcurl and is released with curl_free once copied. An absent part gives
  // nothing, which the flags below rely on.
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Result<UrlParts> parse_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string owned(text);
  // Without a default scheme, so a relative or scheme-less text is refused.
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK) {
    return fail(curl_url_strerror(code));
  }
  UrlParts parts;
  parts.scheme = lower(part(url.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = lower(part(url.get(), CURLUPART_HOST).value_or(""));
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  if (auto port = part(url.get(), CURLUPART_PORT)) parts.port = static_cast<unsigned>(std::stoul(*port));
  parts.path = part(url.get(), CURLUPART_PATH).value_or("/");
  // The parser may drop an empty "?" or "#"; the text tells whether one was written.
  parts.has_query = part(url.get(), CURLUPART_QUERY).has_value() || owned.find('?') != std::string::npos;
  parts.has_fragment = part(url.get(), CURLUPART_FRAGMENT).has_value() || owned.find('#') != std::string::npos;
  parts.has_credentials = part(url.get(), CURLUPART_USER).has_value() || part(url.get(), CURLUPART_PASSWORD).has_value();
  if (parts.host.empty()) return fail("URL has no host");
  return parts;
}

}  // namespace tandor::tray
