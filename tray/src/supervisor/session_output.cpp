/*
 * Folds the output lines of child processes into state guarded by a mutex. The reader bodies pass
 * a callback to read_pipe_lines; both session readers go through apply_locked and so update one
 * state under one lock, while the login reader locks its own text. A standard output line is
 * matched by marker, exact text or prefix, and a prefixed line carries a JSON object that may
 * change the viewers, the peers seen or the quality notice. Payloads that are not objects change
 * nothing.
 */
#include "tray/src/supervisor/session_output.hpp"

#include "common/json/reader.hpp"
#include "common/unicode.hpp"
#include "tray/src/supervisor/pipe_lines.hpp"

namespace tandor::tray {
namespace {

constexpr std::size_t kPeersKept = 100;
constexpr std::string_view kShareMarker = "Share this code:";
constexpr std::string_view kQualityPrefix = "[quality-status] ";
constexpr std::string_view kWatchHostPrefix = "[watch-host] ";
constexpr std::string_view kHostStatusPrefix = "[host-status] ";
constexpr std::string_view kRelayLostPrefix = "Error: lost the connection to the relay at ";

std::optional<std::string> text_field(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

std::optional<json::Value> parse_object(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The labels are a copy derived from the viewers in the same order, so every change to the viewers
// has to be followed by this call.
void rebuild_viewer_labels(ChildSessionState& state) {
  state.viewer_labels.clear();
  for (const auto& viewer : state.viewers) state.viewer_labels.push_back(viewer.label);
}

// The line must contain the marker, which the caller has checked. The code ends at a second marker
// or at the end of the line: "Share this code: AB Share this code: CD" gives "AB".
void apply_share_code(ChildSessionState& state, std::string_view line) {
  auto rest = line.substr(line.find(kShareMarker) + kShareMarker.size());
  rest = rest.substr(0, rest.find(kShareMarker));
  state.share_code = std::string(unicode::trim_white_space(rest));
}

void apply_quality_status(ChildSessionState& state, std::string_view payload) {
  auto object = parse_object(payload);
  if (!object || text_field(*object, "event") != "automatic-bitrate-constrained") return;
  // A constrained event without a text message clears the earlier notice.
  state.quality_notice = text_field(*object, "message");
}

void apply_watch_host(ChildSessionState& state, std::string_view payload) {
  auto object = parse_object(payload);
  if (!object) return;
  if (auto peer = read_child_peer(*object)) remember_session_peer(state.peers_seen, std::move(*peer));
}

void apply_host_status(ChildSessionState& state, std::string_view payload) {
  auto object = parse_object(payload);
  if (!object) return;
  auto event = text_field(*object, "event");
  auto peer = text_field(*object, "peer");
  if (!event || !peer) return;
  if (*event == "left") {
    // Only the current viewers shrink; the person stays in the peers seen. A peer that is not
    // listed removes nothing.
    std::erase_if(state.viewers, [&](const SessionViewer& viewer) { return viewer.peer == *peer; });
    rebuild_viewer_labels(state);
    return;
  }
  if (*event != "joined") return;
  auto label = text_field(*object, "label");
  // A join without a label is dropped whole, before the peers seen are touched.
  if (!label) return;
  if (auto profile = read_child_peer(*object)) remember_session_peer(state.peers_seen, std::move(*profile));
  const bool listed = std::any_of(state.viewers.begin(), state.viewers.end(),
                                  [&](const SessionViewer& viewer) { return viewer.peer == *peer; });
  // A repeated join keeps the viewer's first label and position, although the profile above may
  // already have replaced the one in the peers seen.
  if (!listed) state.viewers.push_back({*peer, *label});
  rebuild_viewer_labels(state);
}

// Applies one line under the session's lock, unless an earlier update left it poisoned.
void apply_locked(ChildSession& session, const std::function<void(ChildSessionState&)>& apply) {
  std::lock_guard lock(session.mutex);
  if (session.poisoned) return;
  try {
    apply(session.state);
  } catch (...) {
    // An exception may have left the state half changed, so later lines are ignored. The reader
    // itself carries on and keeps emptying the pipe.
    session.poisoned = true;
  }
}

}  // namespace

void remember_session_peer(std::vector<SessionPeer>& list, SessionPeer peer) {
  // Replacing in place does not make an entry newer: with 100 held, a peer at the front that was
  // just updated is still the first to go when a new id arrives.
  for (auto& entry : list) {
    if (entry.id == peer.id) {
      entry = std::move(peer);
      return;
    }
  }
  if (list.size() == kPeersKept) list.erase(list.begin());
  list.push_back(std::move(peer));
}

std::optional<SessionPeer> read_child_peer(const json::Value& object) {
  auto id = text_field(object, "id");
  if (!id || id->empty()) return std::nullopt;
  // An empty "name" is still text, so it is kept and the label is not tried.
  std::string name = text_field(object, "name").value_or(text_field(object, "label").value_or(*id));
  return SessionPeer{*id, std::move(name), text_field(object, "avatar_url")};
}

void apply_session_line(ChildSessionState& state, std::string_view line) {
  // The marker counts anywhere in the line and is tested first, so it takes precedence over the
  // prefixes below.
  if (line.find(kShareMarker) != std::string_view::npos) return apply_share_code(state, line);
  if (line == "[watch] ice: Failed") {
    state.ice_failed = true;
  } else if (line == "[watch-status] ended") {
    state.ended = true;
  } else if (line == "[watch] ice: Connected" || line == "[watch] ice: Completed") {
    // The engine may go from Checking straight to Completed without printing Connected.
    state.ice_connected = true;
  } else if (line.starts_with(kQualityPrefix)) {
    apply_quality_status(state, line.substr(kQualityPrefix.size()));
  } else if (line.starts_with(kWatchHostPrefix)) {
    apply_watch_host(state, line.substr(kWatchHostPrefix.size()));
  } else if (line.starts_with(kHostStatusPrefix)) {
    apply_host_status(state, line.substr(kHostStatusPrefix.size()));
  }
}

void parse_session_output(SharedChildSession session, UniqueFd pipe, int stop) {
  read_pipe_lines(pipe.get(), stop, [&](std::string_view line) {
    apply_locked(*session, [&](ChildSessionState& state) { apply_session_line(state, line); });
  });
}

void read_child_stderr(SharedChildSession session, UniqueFd pipe, int stop) {
  read_pipe_lines(pipe.get(), stop, [&](std::string_view line) {
    // Just these two spellings match; "ERROR" alone is passed over. The lock is not taken for
    // lines that are skipped.
    if (line.find("Error") == std::string_view::npos && line.find("error") == std::string_view::npos) return;
    apply_locked(*session, [&](ChildSessionState& state) {
      // The latest matching line wins, whereas the relay mark below stays set when other errors
      // follow.
      state.error_line = std::string(line);
      if (line.starts_with(kRelayLostPrefix)) state.relay_lost = true;
    });
  });
}

void read_login_stderr(std::shared_ptr<LoginText> text, UniqueFd pipe, int stop) {
  read_pipe_lines(pipe.get(), stop, [&](std::string_view line) {
    if (unicode::trim_white_space(line).empty()) return;
    std::lock_guard lock(text->mutex);
    text->line = std::string(line);
  });
}

}  // namespace tandor::tray
