#pragma once
// Everything one connection's signalling loop reacts to arrives as an event in its one mailbox:
// what the socket read, a request to end, a finished avatar download and a deadline to check.

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/async/mailbox.hpp"

namespace tandor::signal::relay {

struct SocketRead {
  boost::system::error_code error{};
  bool text = false;
  std::string payload{};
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

}  // namespace tandor::signal::relay
