/*
 * Decides whether a request may become a WebSocket, in two separate steps: a check of the opening
 * request, which turns the first broken rule into a ready refusal, and a count of places shared by
 * the whole process. The check keeps no state and takes no place, so a refused request costs
 * nothing there.
 */
#include "relay/src/server/websocket_admission.hpp"

#include "relay/src/server/websocket_frames.hpp"

#include <string>
#include <string_view>

namespace tandor::relay::server {

namespace http = boost::beast::http;

namespace {

// Looks at the first field of that name only. The view points into the request, so it is good only
// while the request lives unchanged.
std::optional<std::string_view> first_value(const HttpRequest& request, http::field name) {
  auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

HttpResponse bad_request(std::string text) { return text_response(std::move(text), http::status::bad_request); }

}  // namespace

std::optional<HttpResponse> check_websocket_handshake(const HttpRequest& request) {
  if (request.method() != http::verb::get) {
    return text_response("Request method must be `GET`", http::status::method_not_allowed);
  }
  auto connection = first_value(request, http::field::connection);
  // Connection is a list, such as "keep-alive, Upgrade", so finding the word anywhere in it is
  // enough.
  if (!connection || !websocket::valid_utf8(*connection) || lowered(*connection).find("upgrade") == std::string::npos) {
    return bad_request("Connection header did not include 'upgrade'");
  }
  auto upgrade = first_value(request, http::field::upgrade);
  // Here the whole value must match, in either case: "WebSocket" passes, "websocket, h2c" does
  // not.
  if (!upgrade || lowered(*upgrade) != "websocket") {
    return bad_request("`Upgrade` header did not include 'websocket'");
  }
  auto version = first_value(request, http::field::sec_websocket_version);
  if (!version || *version != "13") {
    return bad_request("`Sec-WebSocket-Version` header did not include '13'");
  }
  if (!first_value(request, http::field::sec_websocket_key)) return bad_request("`Sec-WebSocket-Key` header missing");
  // Only an HTTP/1.1 connection can be handed over after the answer.
  if (request.version() < 11) {
    return text_response("WebSocket request couldn't be upgraded since no upgrade state was present",
                         http::status::upgrade_required);
  }
  return std::nullopt;
}

std::optional<async::SemaphorePermit> try_admit_websocket() {
  // Built on the first call and shared by every later one, whichever thread makes it.
  static async::Semaphore admissions(kMaxWebSockets);
  return admissions.try_acquire();
}

}  // namespace tandor::relay::server
