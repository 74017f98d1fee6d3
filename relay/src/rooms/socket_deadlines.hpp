#pragma once
// When a WebSocket that does nothing useful is ended: open too long without hosting or joining,
// or silent too long (not even a ping: engines ping every 20 s, so a silent socket is gone, and a
// half-open host must not stay live for ever).

#include <optional>
#include <string_view>

#include "common/clock.hpp"

namespace tandor::relay {

struct SocketDeadlines {
  Clock::MonotonicTime::duration without_role{};
  Clock::MonotonicTime::duration silence{};
};

struct SocketActivity {
  Clock::MonotonicTime opened{};
  Clock::MonotonicTime last_heard{};  // the last frame of any kind from the client
  bool has_role = false;              // hosted or joined
};

// Why the connection must end at `now`, if it must.
std::optional<std::string_view> overdue(const SocketActivity& activity, const SocketDeadlines& deadlines,
                                        Clock::MonotonicTime now);

// The earliest moment at which overdue() may next say yes.
Clock::MonotonicTime next_deadline(const SocketActivity& activity, const SocketDeadlines& deadlines);

}  // namespace tandor::relay
