/*
 * Reads the origin for avatar downloads from the environment, falling back to the built-in one,
 * and reduces a URL to scheme, host and port or to nothing.
 */
#include "relay/src/avatar/cdn_origin.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>

#include "common/environment.hpp"
#include "common/net/url_host.hpp"

namespace tandor::relay {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<CdnOrigin> parse_cdn_origin(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  CdnOrigin origin;
  if (url.scheme_id() == boost::urls::scheme::https) {
    origin.https = true;
  } else if (url.scheme_id() == boost::urls::scheme::http) {
    origin.https = false;
  } else {
    return std::nullopt;
  }
  if (!url.has_authority() || url.has_userinfo() || url.has_query() || url.has_fragment()) return std::nullopt;
  if (!url.encoded_path().empty() && url.encoded_path() != "/") return std::nullopt;
  if (url.host_type() == boost::urls::host_type::none || url.encoded_host().empty()) return std::nullopt;
  // A percent escape would make the stored host differ from the name it stands for, so the
  // lower-cased text is kept only for hosts spelled without one.
  if (url.encoded_host().find('%') != boost::urls::string_view::npos) return std::nullopt;
  origin.host = lower_ascii(url.encoded_host());
  if (url.has_port() && !url.port().empty()) {
    if (url.port_number() == 0) return std::nullopt;  // 0, or not a 16-bit number
    origin.port = url.port_number();
  } else {
    origin.port = origin.https ? 443 : 80;
  }
  if (!origin.https && !net::is_loopback_host(url)) return std::nullopt;
  return origin;
}

std::optional<CdnOrigin> cdn_origin_from_environment() {
  std::optional<std::string> value = env_text(kDiscordCdnOriginVariable);
  // Must come before the next line, which would otherwise take an undecodable value for an unset
  // one and quietly use the default origin.
  if (env_is_set(kDiscordCdnOriginVariable) && !value) return std::nullopt;  // not UTF-8
  if (!value || value->empty()) return parse_cdn_origin(kDefaultDiscordCdnOrigin);
  return parse_cdn_origin(*value);
}

}  // namespace tandor::relay
