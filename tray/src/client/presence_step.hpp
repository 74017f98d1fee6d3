#pragma once
// The presence long-poll as the event pump drives it: reap the workers, apply what the last poll
// brought, and start the next one when it is due.

#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

inline constexpr std::chrono::seconds kPresenceRetry{15};

void apply_presence(Tandor& model);

}  // namespace tandor::tray
