/*
 * Derives the relay's HTTP endpoints from its WebSocket address, keeping host and port and
 * replacing the path.
 */
#include "tray/src/presence/presence_url.hpp"

namespace tandor::tray::presence {
namespace {

std::optional<std::string> endpoint(std::string_view relay_url, std::string_view path) {
  const std::size_t split = relay_url.find("://");
  if (split == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = relay_url.substr(0, split);
  std::string_view http;
  if (scheme == "ws") {
    http = "http";
  } else if (scheme == "wss") {
    http = "https";
  } else {
    return std::nullopt;
  }
  std::string_view authority = relay_url.substr(split + 3);
  authority = authority.substr(0, authority.find('/'));
  if (authority.empty()) return std::nullopt;
  std::string url(http);
  url += "://";
  url += authority;
  url += path;
  return url;
}

}  // namespace

std::optional<std::string> presence_url(std::string_view relay_url) { return endpoint(relay_url, "/presence"); }

std::optional<std::string> friends_url(std::string_view relay_url) { return endpoint(relay_url, "/friends"); }

}  // namespace tandor::tray::presence
