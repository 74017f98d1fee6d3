#pragma once
// Who is calling a relay route: the request's Bearer session token, checked against the session
// store. Kept apart from the HTTP server, which passes the header in and sends a refusal back as is.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "relay/src/auth/identity.hpp"
#include "relay/src/auth/session_store.hpp"

namespace tandor::relay::auth {

inline constexpr std::string_view kPlainTextType = "text/plain; charset=utf-8";

// A finished answer for the route to return unchanged.
struct AuthRefusal {
  unsigned status = 0;
  std::string body{};
  std::optional<std::string> content_type{};  // none: the answer has no Content-Type
  friend bool operator==(const AuthRefusal&, const AuthRefusal&) = default;
};

using AuthResult = std::expected<Identity, AuthRefusal>;

// The token of an Authorization value "Bearer <token>" (that exact scheme word and one blank),
// without blanks and tabs around it. Nothing when the value holds a byte other than visible ASCII
// or tab, names another scheme, or carries no token.
std::optional<std::string_view> bearer_token(std::string_view authorization);

// `authorization` is the value of the request's first Authorization header; later ones do not count.
boost::asio::awaitable<AuthResult> authenticate_request(SessionStore store, std::optional<std::string> authorization);

}  // namespace tandor::relay::auth
