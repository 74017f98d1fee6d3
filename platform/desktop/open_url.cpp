#include "platform/desktop/open_url.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url.hpp>

#include "platform/desktop/xdg_open.hpp"

namespace tandor::platform {
namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

}  // namespace

bool is_browser_safe_url(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || parsed->encoded_host_address().empty()) return false;
  if (parsed->scheme_id() == boost::urls::scheme::https) return true;
  return parsed->scheme_id() == boost::urls::scheme::http && is_loopback_host(parsed->encoded_host_address());
}

Status open_in_browser(const std::string& url, const std::string& opener, std::chrono::milliseconds wait) {
  return start_opener(url, opener, wait);
}

}  // namespace tandor::platform
