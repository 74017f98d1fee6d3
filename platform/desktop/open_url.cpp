/*
 * Judges an address by its parsed scheme and host rather than by matching text, and hands the
 * string to the opener unchanged.
 */
#include "platform/desktop/open_url.hpp"

#include <boost/url.hpp>

#include "common/net/url_host.hpp"
#include "platform/desktop/xdg_open.hpp"

namespace tandor::platform {

bool is_browser_safe_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->encoded_host_address().empty()) return false;
  if (parsed->scheme_id() == boost::urls::scheme::https) return true;
  return parsed->scheme_id() == boost::urls::scheme::http && net::is_loopback_host(*parsed);
}

Status open_in_browser(const std::string& url, const std::string& opener, std::chrono::milliseconds wait) {
  return start_opener(url, opener, wait);
}

}  // namespace tandor::platform
