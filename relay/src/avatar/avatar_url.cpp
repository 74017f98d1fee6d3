/*
 * Decides whether an account's avatar URL points at the configured origin and at that account's
 * own picture. The URL is parsed once, then its parts are compared as written, and the first
 * mismatch ends the check with nothing.
 */
#include "relay/src/avatar/avatar_url.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <strings.h>

namespace tandor::relay {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_account_id(std::string_view id) {
  return !id.empty() && id.size() <= 20 && std::all_of(id.begin(), id.end(), is_digit);
}

// The optional "a_" goes first, then ".png", which must leave 32 digits: a 38-character name
// shrinks to 36, then 32.
bool is_avatar_file_name(std::string_view name) {
  if (name.starts_with("a_")) name.remove_prefix(2);
  if (!name.ends_with(".png")) return false;
  name.remove_suffix(4);
  return name.size() == 32 && std::all_of(name.begin(), name.end(), is_hex_digit);
}

bool same_host(std::string_view a, std::string_view b) {
  // The sizes must match first, or strncasecmp could accept a mere prefix or read past the shorter
  // text.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<AvatarUrl> validate_avatar_url(const CdnOrigin& origin, std::string_view account_id,
                                             const std::optional<std::string>& avatar_url) {
  if (!avatar_url || !is_account_id(account_id)) return std::nullopt;
  auto parsed = boost::urls::parse_uri(*avatar_url);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;

  auto expected_scheme = origin.https ? boost::urls::scheme::https : boost::urls::scheme::http;
  if (url.scheme_id() != expected_scheme) return std::nullopt;
  if (!url.has_authority() || url.has_userinfo() || url.has_fragment()) return std::nullopt;
  if (!same_host(url.encoded_host(), origin.host)) return std::nullopt;
  std::uint16_t port = origin.https ? 443 : 80;
  if (url.has_port() && !url.port().empty()) {
    // port_number gives 0 for a number that does not fit 16 bits, so ":65616" is refused rather
    // than wrapping to 80. An empty port, as in "host:", keeps the scheme's default.
    port = url.port_number();
    if (port == 0) return std::nullopt;
  }
  if (port != origin.port) return std::nullopt;
  if (!url.has_query() || url.encoded_query() != "size=64") return std::nullopt;

  std::string_view path = url.encoded_path();
  if (!path.starts_with("/avatars/")) return std::nullopt;
  path.remove_prefix(9);
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (path.substr(0, slash) != account_id) return std::nullopt;
  if (!is_avatar_file_name(path.substr(slash + 1))) return std::nullopt;  // a further "/" fails here
  // The parsed view only refers to the caller's string; this copy gives the AvatarUrl its own
  // text.
  return AvatarUrl(boost::urls::url(url));
}

}  // namespace tandor::relay
