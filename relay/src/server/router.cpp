/*
 * Decides who answers a request, from its head alone. build_router fills a list of routes, and
 * route() searches it by path and then checks the method. The outcome is a finished response, a
 * pointer to an async handler for the connection to run, or the mark that the WebSocket handler
 * takes over. The state given at construction is shared by the plain handlers by reference.
 */
#include "relay/src/server/router.hpp"

#include <algorithm>
#include <utility>

#include "relay/src/diagnostics/upload_diagnostics.hpp"
#include "relay/src/friends/friends_routes.hpp"
#include "relay/src/presence/presence_route.hpp"
#include "relay/src/signin/auth_routes.hpp"

namespace tandor::relay::server {

namespace http = boost::beast::http;

namespace {

HttpResponse serve_root(const HttpRequest&, const AppState&) { return text_response("tandor relay"); }
HttpResponse serve_health(const HttpRequest&, const AppState&) { return text_response("ok"); }

bool serves(const std::vector<http::verb>& methods, http::verb method) {
  // HEAD is judged as GET, so a route that lists only POST refuses it.
  if (method == http::verb::head) method = http::verb::get;
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

}  // namespace

std::string_view request_path(std::string_view target) {
  // Without a query, find gives npos and substr keeps the whole target; "/ws?a=1" becomes "/ws".
  return target.substr(0, target.find('?'));
}

std::string allow_header(const std::vector<http::verb>& methods) {
  std::string allow;
  for (http::verb method : methods) {
    if (!allow.empty()) allow += ',';
    allow += http::to_string(method);
    // HEAD is never registered itself, so it is announced along with GET: GET and POST give
    // "GET,HEAD,POST".
    if (method == http::verb::get) allow += ",HEAD";
  }
  return allow;
}

Router::Router(AppState state) : state_(std::move(state)) {}

void Router::add(std::string path, std::vector<http::verb> methods, PlainHandler handler) {
  routes_.push_back(Route{.path = std::move(path), .methods = std::move(methods), .handler = std::move(handler)});
}

void Router::add_async(std::string path, std::vector<http::verb> methods, AsyncHandler handler) {
  routes_.push_back(Route{.path = std::move(path), .methods = std::move(methods), .async_handler = std::move(handler)});
}

void Router::add_site_verification(const std::string& name) {
  std::string text = "google-site-verification: " + name;
  // The text is captured by value, since the handler outlives this call.
  add("/" + name, {http::verb::get}, [text](const HttpRequest&, const AppState&) { return html_response(text); });
}

RouteOutcome Router::route(const HttpRequest& request) const {
  const std::string_view path = request_path(request.target());
  // The first route with the path wins, whatever its methods. A second route for the same path
  // would never be reached, so one route has to list all its methods, as "/friends" does.
  auto route = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) { return r.path == path; });
  if (route == routes_.end()) return empty_response(http::status::not_found);
  if (!serves(route->methods, request.method())) {
    HttpResponse refusal = empty_response(http::status::method_not_allowed);
    refusal.set(http::field::allow, allow_header(route->methods));
    return refusal;
  }
  // Tested before the plain handler: an async route has no plain handler either and would
  // otherwise pass for the WebSocket route. The pointer goes into routes_, and adding a route may
  // move the elements, so all routes must be added before requests are routed.
  if (route->async_handler) return AsyncRoute{.handler = &route->async_handler};
  if (!route->handler) return WebSocketRoute{};
  return route->handler(request, state_);
}

Router build_router(AppState state, std::optional<storage::DiagnosticsStore> reports) {
  Router router(std::move(state));
  const std::vector<http::verb> get{http::verb::get};
  router.add("/", get, serve_root);
  router.add("/health", get, serve_health);
  router.add_async("/auth/start", get, signin::auth_start_route());
  router.add_async("/auth/callback", get, signin::auth_callback_route());
  router.add_async("/auth/poll", get, signin::auth_poll_route());
  router.add_async("/presence", get, presence::presence_route());
  router.add_async("/friends", {http::verb::get, http::verb::post}, friends::serve_friends);
  // Shared by pointer, so that each upload, and each copy of the handler, works with the same
  // state.
  auto diagnostics = std::make_shared<diagnostics::DiagnosticsState>();
  diagnostics->store = std::move(reports);
  router.add_async("/diagnostics", {http::verb::post},
                   [diagnostics](const HttpRequest& head, RequestBody& body, AppState app) {
                     return diagnostics::upload_diagnostics(diagnostics, head, body, std::move(app));
                   });
  // The empty handler is what marks this as the WebSocket route. The method check still comes
  // first: a POST here gets 405 with "GET,HEAD" allowed.
  router.add("/ws", get, PlainHandler{});
  return router;
}

}  // namespace tandor::relay::server
