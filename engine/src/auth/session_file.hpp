#pragma once
// session.json: who is signed in. Written only by `login`, read before authenticating with the
// relay, deleted by `logout`; the desktop client reads the same file.

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace tandor::engine {

struct Session {
  std::string token;
  std::string id;
  std::string name;
  std::optional<std::string> avatar_url;
  friend bool operator==(const Session&, const Session&) = default;
};

Result<std::filesystem::path> session_file_path();

// Nothing when the file does not exist (not signed in).
Result<std::optional<Session>> read_session();

// Replaces the file atomically; it is created 0600 in a 0700 folder because it holds a token.
Status write_session(const Session& session);

// An absent file counts as removed.
Status remove_session();

// The file's text: the two-space pretty object with all four keys, no final line feed.
std::string session_text(const Session& session);
Result<Session> parse_session(std::string_view text);

}  // namespace tandor::engine
