#pragma once
// One presence long-poll: a GET the relay holds until the friends' presence differs from the
// revision sent or 20 s have passed, read with a size cap and handed back as one outcome.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tray/src/background/worker_handle.hpp"
#include "tray/src/http/stoppable_http.hpp"
#include "tray/src/presence/presence_reply.hpp"

namespace tandor::tray::presence {

inline constexpr const char* kPresenceThreadName = "tandor-presence-http";

inline constexpr std::size_t kPresenceReplyLimit = 262'144;
inline constexpr const char* kSessionExpiredText = "the relay no longer knows this session";

// The relay answered 401 (the session is gone), or any other failure as one line.
struct SessionExpired {
  friend bool operator==(const SessionExpired&, const SessionExpired&) = default;
};
using PresenceError = std::variant<SessionExpired, std::string>;

std::string session_expired_text(const PresenceError& error);

using PresencePollOutcome = std::variant<Snapshot, PresenceError>;

struct PresencePollRequest {
  std::string url;
  std::string token;
  std::vector<std::string> ids;
  std::optional<std::string> since;
  std::shared_ptr<StoppableHttpSlot> http_slot;
};

// "ids=1%2C2&wait=20&watching=true", then "&since=" when a revision is given and not empty.
std::string presence_query(const std::vector<std::string>& ids, const std::optional<std::string>& since);

// The request itself on the runtime; nothing when the stop signal fired first.
std::optional<PresencePollOutcome> poll_presence(StoppableHttp& http, const PresencePollRequest& request,
                                                 const WakeReceiver& stop);

// One worker run: waits for the slot, builds the runtime on first use, polls, and sends the
// outcome unless the run was stopped or cancelled.
void presence_http_thread(const PresencePollRequest& request, WorkerContext<PresencePollOutcome> context);

}  // namespace tandor::tray::presence
