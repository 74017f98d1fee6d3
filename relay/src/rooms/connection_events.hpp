#pragma once
// Everything one connection's signalling loop reacts to arrives as an event in its one mailbox:
// what the socket read, a request to end, a finished avatar download and a deadline to check.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/async/mailbox.hpp"
#include "common/error.hpp"

namespace tandor::relay {

// A text message the reader holds for the loop; or, with `end`, the end of the connection: reading
// ended (success after the closing handshake), or a message handled in the read itself failed.
struct SocketRead {
  std::optional<Status> end{};
};

// The connection's close flag turned true.
struct CloseRequested {};

struct AvatarDone {
  std::uint64_t fetch = 0;  // which download: a later one replaces an earlier one
  std::optional<std::string> avatar{};
};

struct DeadlineDue {};

using ConnectionEvent = std::variant<SocketRead, CloseRequested, AvatarDone, DeadlineDue>;
using EventSender = async::MailboxSender<ConnectionEvent>;
using EventReceiver = async::MailboxReceiver<ConnectionEvent>;

}  // namespace tandor::relay
