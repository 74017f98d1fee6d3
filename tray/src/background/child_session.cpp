/*
 * Gives callers their view of a shared child session, copied or moved out under its mutex; a
 * missing or poisoned session reads as empty, so they need no check of their own.
 */
#include "tray/src/background/child_session.hpp"

#include <utility>

namespace tandor::tray {

std::size_t read_viewer_count(const SharedChildSession& session) {
  if (!session) return 0;
  std::lock_guard lock(session->mutex);
  return session->poisoned ? 0 : session->state.viewer_labels.size();
}

std::optional<std::string> read_share_code(const SharedChildSession& session) {
  if (!session) return std::nullopt;
  std::lock_guard lock(session->mutex);
  if (session->poisoned) return std::nullopt;
  return session->state.share_code;
}

ChildSessionState snapshot_child_session(const SharedChildSession& session) {
  if (!session) return {};
  std::lock_guard lock(session->mutex);
  if (session->poisoned) return {};
  return session->state;
}

std::vector<SessionPeer> take_session_peers(const SharedChildSession& session) {
  if (!session) return {};
  std::lock_guard lock(session->mutex);
  if (session->poisoned) return {};
  // Peers are handed out once: the exchange under the lock leaves an empty list for those seen
  // later.
  return std::exchange(session->state.peers_seen, {});
}

}  // namespace tandor::tray
