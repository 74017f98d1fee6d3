#pragma once
// The signed-in account as the engine's sign-in left it in session.json. The client only reads
// the file; a missing file means signed out.

#include <optional>

#include "common/error.hpp"
#include "common/session/session_file.hpp"

namespace tandor::tray {

// Nothing when session.json or its folder does not exist. Errors: "APPDATA is not set",
// "read session {path}" over the system error or the UTF-8 refusal, "parse session {path}" over
// the reader's text. The record's array form is refused.
Result<std::optional<Session>> load_client_session();

}  // namespace tandor::tray
