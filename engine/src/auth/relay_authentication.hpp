#pragma once
// What a host or viewer session says first to the relay: its stored session token, but only
// where the token cannot be read on the way (wss, or a relay on this machine).

#include <optional>
#include <string>
#include <string_view>

#include "common/session/session_file.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::engine {

// The `authenticate` message to send, or nothing: without a session, or when the address would
// carry the token in the clear (then one "[{tag}] " line on stderr says it was withheld and the
// session goes on anonymously).
std::optional<signal::message::Authenticate> authentication_for(const std::string& server,
                                                               const std::optional<Session>& session,
                                                               std::string_view tag);

}  // namespace tandor::engine
