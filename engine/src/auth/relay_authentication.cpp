/*
 * Decides whether a session's first message to the relay carries the stored token. Having no
 * session returns quietly, before the address is looked at, so the warning appears only when a
 * token is actually withheld.
 */
#include "engine/src/auth/relay_authentication.hpp"

#include <fmt/format.h>

#include "common/output.hpp"
#include "signal/src/client/relay_address.hpp"

namespace tandor::engine {

std::optional<signal::message::Authenticate> authentication_for(const std::string& server,
                                                               const std::optional<Session>& session,
                                                               std::string_view tag) {
  if (!session) return std::nullopt;
  auto address = signal::client::parse_relay_address(server);
  // An address that does not parse is treated like one that may not carry the token.
  if (!address || !signal::client::may_carry_token(*address)) {
    output::err_line(fmt::format("[{}] not sending the stored sign-in: the relay address is neither wss nor on this "
                                 "machine, so this session is anonymous",
                                 tag));
    return std::nullopt;
  }
  signal::message::Authenticate authenticate;
  authenticate.session = session->token;
  return authenticate;
}

}  // namespace tandor::engine
