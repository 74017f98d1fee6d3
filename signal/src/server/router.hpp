#pragma once
// Which handler answers which path and method. Paths match exactly, without the query; a GET
// route answers HEAD too.

#include <boost/beast/http/verb.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "signal/src/server/app_state.hpp"
#include "signal/src/server/http_response.hpp"

namespace tandor::signal::server {

using PlainHandler = std::function<HttpResponse(const HttpRequest&, const AppState&)>;

// The request belongs to the WebSocket handler, which needs the connection itself.
struct WebSocketRoute {};

using RouteOutcome = std::variant<HttpResponse, WebSocketRoute>;

class Router {
 public:
  explicit Router(AppState state);

  // GET "/" + name, answering the verification text as HTML.
  void add_site_verification(const std::string& name);

  // Registration order is the order of the Allow header's methods.
  void add(std::string path, std::vector<boost::beast::http::verb> methods, PlainHandler handler);

  RouteOutcome route(const HttpRequest& request) const;
  const AppState& state() const { return state_; }

 private:
  struct Route {
    std::string path{};
    std::vector<boost::beast::http::verb> methods{};
    PlainHandler handler{};  // empty: the WebSocket route
  };

  AppState state_;
  std::vector<Route> routes_;
};

Router build_router(AppState state);

// The path of a request target, without its query.
std::string_view request_path(std::string_view target);

// The Allow value for a route's methods: upper case, comma-separated, HEAD right after GET.
std::string allow_header(const std::vector<boost::beast::http::verb>& methods);

}  // namespace tandor::signal::server
