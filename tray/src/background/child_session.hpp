#pragma once
// The state of one long-running engine child (`host` or `watch`), shared under its mutex by the
// child's reader threads, the poll of the event pump and the UI thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandor::tray {

// Someone met in a session: the fields of a friend record.
struct SessionPeer {
  std::string id;
  std::string name;
  std::optional<std::string> avatar_url;
  friend bool operator==(const SessionPeer&, const SessionPeer&) = default;
};

struct SessionViewer {
  std::string peer;   // the relay's peer id
  std::string label;
  friend bool operator==(const SessionViewer&, const SessionViewer&) = default;
};

// The fields; a snapshot is a plain copy of them.
struct ChildSessionState {
  std::vector<std::string> viewer_labels;
  std::vector<SessionPeer> peers_seen;
  std::vector<SessionViewer> viewers;
  std::optional<std::string> share_code;
  std::optional<std::string> error_line;
  std::optional<std::string> quality_notice;
  std::optional<std::uint32_t> exit_code;
  std::optional<std::string> exit_description;  // how the child ended, e.g. "signal: 9 (SIGKILL)"
  bool ended = false;
  bool ice_failed = false;
  bool ice_connected = false;
  bool relay_lost = false;  // the engine said it lost the relay, so the stream ended unasked
};

struct ChildSession {
  std::mutex mutex;
  ChildSessionState state;
  // Set when an update was abandoned half-way; readers then leave the state alone and every
  // query treats the session as empty.
  bool poisoned = false;
};

using SharedChildSession = std::shared_ptr<ChildSession>;

// The length of `viewer_labels`; 0 without a session or when it is poisoned.
std::size_t read_viewer_count(const SharedChildSession& session);
// A copy of `share_code`; nothing without a session or when it is poisoned.
std::optional<std::string> read_share_code(const SharedChildSession& session);
// A copy of every field; empty without a session or when it is poisoned.
ChildSessionState snapshot_child_session(const SharedChildSession& session);
// Takes the queued peers out of the session, oldest first.
std::vector<SessionPeer> take_session_peers(const SharedChildSession& session);

}  // namespace tandor::tray
