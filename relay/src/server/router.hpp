#pragma once
// Which handler answers which path and method. Paths match exactly, without the query; a GET
// route answers HEAD too.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "relay/src/server/app_state.hpp"
#include "relay/src/server/http_response.hpp"
#include "relay/src/server/request_body.hpp"
#include "relay/src/storage/blob_client.hpp"

namespace tandor::relay::server {

// Answers from the head alone, at once.
using PlainHandler = std::function<HttpResponse(const HttpRequest&, const AppState&)>;
// May wait (storage, Discord, a long poll) and reads the body itself. `head` holds no body.
using AsyncHandler =
    std::function<boost::asio::awaitable<HttpResponse>(const HttpRequest& head, RequestBody& body, AppState state)>;

// The request belongs to the WebSocket handler, which needs the connection itself.
struct WebSocketRoute {};

// The connection runs this handler, with the router's state, for the request.
struct AsyncRoute {
  const AsyncHandler* handler = nullptr;
};

using RouteOutcome = std::variant<HttpResponse, WebSocketRoute, AsyncRoute>;

class Router {
 public:
  explicit Router(AppState state);

  // GET "/" + name, answering the verification text as HTML.
  void add_site_verification(const std::string& name);

  // Registration order is the order of the Allow header's methods.
  void add(std::string path, std::vector<boost::beast::http::verb> methods, PlainHandler handler);
  void add_async(std::string path, std::vector<boost::beast::http::verb> methods, AsyncHandler handler);

  RouteOutcome route(const HttpRequest& request) const;
  const AppState& state() const { return state_; }

 private:
  struct Route {
    std::string path{};
    std::vector<boost::beast::http::verb> methods{};
    PlainHandler handler{};  // neither handler: the WebSocket route
    AsyncHandler async_handler{};
  };

  AppState state_;
  std::vector<Route> routes_;
};

// `reports`: where troubleshooting reports go; nothing makes every upload unavailable.
Router build_router(AppState state, std::optional<storage::DiagnosticsStore> reports);

// The path of a request target, without its query.
std::string_view request_path(std::string_view target);

// The Allow value for a route's methods: upper case, comma-separated, HEAD right after GET.
std::string allow_header(const std::vector<boost::beast::http::verb>& methods);

}  // namespace tandor::relay::server
