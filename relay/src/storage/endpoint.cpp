/*
 * Turns configured storage addresses into what a signed request needs: reads an override, checks
 * scheme and host, and derives the resource string that goes under the signature. Nothing here
 * keeps state. endpoint_override does not validate what it returns, so check_endpoint has to run
 * before a request goes out.
 */
#include "relay/src/storage/endpoint.hpp"

#include <boost/url/parse.hpp>

#include "common/environment.hpp"
#include "common/net/url_host.hpp"

namespace tandor::relay::storage {

std::optional<std::string> endpoint_override(const char* variable) {
  auto text = env_text(variable);
  if (!text) return std::nullopt;
  while (!text->empty() && text->back() == '/') text->pop_back();
  // An override of slashes alone, such as "//", is empty by now and counts as unset.
  if (text->empty()) return std::nullopt;
  return text;
}

Status check_endpoint(std::string_view endpoint) {
  auto url = boost::urls::parse_absolute_uri(endpoint);
  if (!url) return fail("storage endpoint is not an absolute URL");
  if (url->has_userinfo() || url->has_query() || url->has_fragment()) {
    return fail("storage endpoint may not carry a user, a query or a fragment");
  }
  if (url->encoded_host().empty()) return fail("storage endpoint has no host");
  if (url->scheme_id() == boost::urls::scheme::https) return {};
  if (url->scheme_id() == boost::urls::scheme::http && net::is_loopback_host(*url)) return {};
  return fail("storage endpoint must use https (plain http only to a loopback host)");
}

std::string endpoint_path(std::string_view endpoint) {
  auto scheme_end = endpoint.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto path_start = endpoint.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return {};
  std::string path(endpoint.substr(path_start));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string canonical_resource(std::string_view account, std::string_view endpoint, std::string_view path) {
  std::string resource = "/";
  resource += account;
  // For account a1 and path t1(), a bare host gives /a1/t1() and an endpoint path of /a1 gives
  // /a1/a1/t1().
  resource += endpoint_path(endpoint);
  resource += '/';
  resource += path;
  return resource;
}

bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool is_storage_account_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 24) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace tandor::relay::storage
