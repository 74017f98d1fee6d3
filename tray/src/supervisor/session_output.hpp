#pragma once
// What a running `host` or `watch` child reports on its output: the share code, viewers joining
// and leaving, the watched host, the viewer's ICE state, the end of the stream and quality limits.

#include <optional>
#include <string_view>

#include "common/json/value.hpp"
#include "platform/process/child_process.hpp"
#include "tray/src/background/child_holders.hpp"

namespace tandor::tray {

// The bounded upsert of people met: an entry with the same id is replaced in place; a new one
// is appended, the oldest going first once 100 are held.
void remember_session_peer(std::vector<SessionPeer>& list, SessionPeer peer);

// A profile from an object with a non-empty text "id": name from "name", else "label", else the id.
std::optional<SessionPeer> read_child_peer(const json::Value& object);

// Applies one output line (line ending already removed) to the session's fields.
void apply_session_line(ChildSessionState& state, std::string_view line);

// Reader bodies: the standard output of a session child; its standard error (lines with
// "Error" or "error" become the error line, and the engine's line for a lost relay marks it); the `login` child's standard error (the latest
// non-blank line is kept). Each ends at the end of its pipe or once `stop` is readable.
void parse_session_output(SharedChildSession session, UniqueFd pipe, int stop);
void read_child_stderr(SharedChildSession session, UniqueFd pipe, int stop);
void read_login_stderr(std::shared_ptr<LoginText> text, UniqueFd pipe, int stop);

}  // namespace tandor::tray
