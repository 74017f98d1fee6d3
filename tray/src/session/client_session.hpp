#pragma once
// The signed-in account as the engine's sign-in left it in session.json. The client only reads
// the file; a missing file means signed out.

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tandor::tray {

struct Session {
  std::string token;
  std::string id;
  std::string name;
  std::optional<std::string> avatar_url;

  friend bool operator==(const Session&, const Session&) = default;
};

// Nothing when session.json or its folder does not exist. Errors: "APPDATA is not set",
// "read session {path}" over the system error, "parse session {path}" over the reader's text.
Result<std::optional<Session>> load_client_session();

// The reading of the file's bytes alone, for `load_client_session`.
Result<Session> parse_session(std::string_view text);

}  // namespace tandor::tray
