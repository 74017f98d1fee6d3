/*
 * Locates the session file and reads it, accepting only the object form of the record.
 */
#include "tray/src/session/client_session.hpp"

namespace tandor::tray {

Result<std::optional<Session>> load_client_session() {
  const auto path = session_file_path();
  if (!path) return fail("APPDATA is not set");
  return read_session_at(*path, SessionForms::ObjectOnly);
}

}  // namespace tandor::tray
