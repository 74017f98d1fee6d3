/*
 * Turns the value of an Authorization header into the caller's Identity or a refusal that is ready
 * to send. The token is cut out of the header first and only then looked up, so a malformed header
 * costs no lookup. A missing or malformed header gives a bare 401, a token without a live session
 * a 401 with a text, and a storage error a 503.
 */
#include "relay/src/auth/request_auth.hpp"

#include <algorithm>
#include <utility>

#include "common/output.hpp"
#include "common/unicode.hpp"

namespace tandor::relay::auth {
namespace {

constexpr std::string_view kScheme = "Bearer ";

bool is_header_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 32 && byte <= 126);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

AuthRefusal no_credentials() { return AuthRefusal{.status = 401}; }

AuthRefusal unknown_session() {
  return AuthRefusal{.status = 401,
                     .body = "unknown or expired session",
                     .content_type = std::string(kPlainTextType)};
}

// The same line and answer as every other storage failure of the friends routes, so the client
// sees one kind of "try again" whichever route it called.
AuthRefusal storage_failed(const Error& error) {
  // The full error goes to the log alone; the client gets the fixed text below.
  output::err_line("[friends] storage operation failed: " + unicode::replace_control_characters(error.full()));
  return AuthRefusal{.status = 503,
                     .body = "could not save or load friends; try again shortly",
                     .content_type = std::string(kPlainTextType)};
}

}  // namespace

// The result is a view into `authorization`, which must outlive it. "Bearer  abc " yields "abc",
// "bearer abc" fails on the case of the scheme, and blanks inside the token are kept.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
  if (!std::all_of(authorization.begin(), authorization.end(), is_header_byte)) return std::nullopt;
  if (!authorization.starts_with(kScheme)) return std::nullopt;
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && is_blank(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return token;
}

boost::asio::awaitable<AuthResult> authenticate_request(SessionStore store, std::optional<std::string> authorization) {
  if (!authorization) co_return std::unexpected(no_credentials());
  const std::optional<std::string_view> token = bearer_token(*authorization);
  if (!token) co_return std::unexpected(no_credentials());

  auto session = co_await lookup_session(std::move(store), std::string(*token));
  // The outer layer is empty when storage failed, the inner one when the lookup worked but found
  // no live session. The outer must be tested first, since the inner exists only without an error.
  if (!session) co_return std::unexpected(storage_failed(session.error()));
  if (!session->has_value()) co_return std::unexpected(unknown_session());
  co_return std::move(**session);
}

}  // namespace tandor::relay::auth
