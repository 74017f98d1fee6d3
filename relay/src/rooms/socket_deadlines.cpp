/*
 * Compares a socket's recorded times with its two limits; both functions use the same sums, so a
 * wait until `next_deadline` ends when `overdue` can first answer.
 */
#include "relay/src/rooms/socket_deadlines.hpp"

#include <algorithm>

namespace tandor::relay {

std::optional<std::string_view> overdue(const SocketActivity& activity, const SocketDeadlines& deadlines,
                                        Clock::MonotonicTime now) {
  // Inclusive, to agree with `next_deadline`: last heard at 100 s with a 60 s limit, it is overdue
  // at exactly 160 s.
  if (now - activity.last_heard >= deadlines.silence) return "nothing received within the silence limit";
  if (!activity.has_role && now - activity.opened >= deadlines.without_role) {
    return "neither hosted nor joined within the time limit";
  }
  return std::nullopt;
}

Clock::MonotonicTime next_deadline(const SocketActivity& activity, const SocketDeadlines& deadlines) {
  const Clock::MonotonicTime silent_at = activity.last_heard + deadlines.silence;
  if (activity.has_role) return silent_at;
  return std::min(silent_at, activity.opened + deadlines.without_role);
}

}  // namespace tandor::relay
