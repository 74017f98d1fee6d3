#pragma once
// session.json: who is signed in. The engine's `login` writes it and `logout` deletes it; the
// engine and the desktop client both read it, through this one reader, so they cannot disagree
// about one file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tandor {

struct Session {
  std::string token;
  std::string id;
  std::string name;
  std::optional<std::string> avatar_url;
  friend bool operator==(const Session&, const Session&) = default;
};

// The engine also takes the record's array form (the four values in order); the client takes
// the object alone.
enum class SessionForms { ObjectOrArray, ObjectOnly };

// $APPDATA/tandor/session.json made absolute, so messages name the file by its full path.
Result<std::filesystem::path> session_file_path();

// Nothing when the file or its folder does not exist (not signed in). Errors: "read session
// {path}" over the system error or "stream did not contain valid UTF-8", "parse session {path}"
// over the reader's text.
Result<std::optional<Session>> read_session_at(const std::filesystem::path& path, SessionForms forms);
Result<std::optional<Session>> read_session(SessionForms forms);

// Replaces the file atomically; it is created 0600 in a 0700 folder because it holds a token.
Status write_session(const Session& session);

// An absent file counts as removed. Fails "remove session {path}" over the system error; a
// folder in the file's place is refused, not removed.
Status remove_session_at(const std::filesystem::path& path);
Status remove_session();

// The file's text: the two-space pretty object with all four keys, no final line feed.
std::string session_text(const Session& session);
Result<Session> parse_session(std::string_view text, SessionForms forms);

}  // namespace tandor
