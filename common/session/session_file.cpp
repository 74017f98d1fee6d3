/*
 * Reads, writes and removes the session record as JSON text. Reading goes from the path to the raw
 * text, then through parse_session, and each stage adds its own context to an error. An absent
 * file travels as an empty optional inside a successful result, so callers can tell "signed out"
 * from a failure. Functions without a path argument resolve it through session_file_path on each
 * call, so a changed environment takes effect at once.
 */
#include "common/session/session_file.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.hpp"
#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/typed.hpp"
#include "common/json/writer.hpp"
#include "common/paths.hpp"
#include "common/read_file.hpp"
#include "common/unicode.hpp"

namespace tandor {
namespace {

// In ObjectOnly form a non-object is refused before the record reader sees it, so an array fails
// with "invalid type: sequence, expected struct Session".
json::Parsed<void> read_record(const json::RecordReader& reader, const json::Value& value, SessionForms forms) {
  if (forms == SessionForms::ObjectOnly && !value.is_object()) {
    return std::unexpected(json::error_at(value, json::invalid_type(value, "struct Session")));
  }
  return reader.read(value);
}

// The file's text, nothing when it is absent, or the cause of a read failure.
Result<std::optional<std::string>> read_session_text(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) {
    // ENOTDIR means a parent in the path is a plain file, so no session file can exist there
    // either.
    if (bytes.error() == ENOENT || bytes.error() == ENOTDIR) return std::optional<std::string>();
    return fail(system_error(fmt::format("read session {}", path.string()), bytes.error()));
  }
  // Checked before parsing, so ill-formed bytes are reported as a read failure and not as a JSON
  // error.
  if (!unicode::is_valid_utf8(*bytes)) {
    return fail(Error(fmt::format("read session {}", path.string())).caused_by(Error("stream did not contain valid UTF-8")));
  }
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

Result<std::filesystem::path> session_file_path() {
  auto folder = paths::roaming_dir();
  if (!folder) return fail(folder.error());
  // Messages name the file by its full path, also when APPDATA is relative.
  std::error_code no_cwd;
  // absolute needs the working folder for a relative path. If that cannot be found, the path is
  // used as it stands rather than failing the lookup.
  auto full = std::filesystem::absolute(*folder / "session.json", no_cwd);
  return no_cwd ? *folder / "session.json" : full;
}

std::string session_text(const Session& session) {
  std::string out;
  json::Writer writer(out, json::Layout::Pretty);
  writer.begin_object();
  writer.key("token").string(session.token);
  writer.key("id").string(session.id);
  writer.key("name").string(session.name);
  writer.key("avatar_url");
  if (session.avatar_url) writer.string(*session.avatar_url); else writer.null();
  writer.end_object();
  return out;
}

Result<Session> parse_session(std::string_view text, SessionForms forms) {
  auto value = json::parse(text);
  if (!value) return fail(value.error().to_error());
  Session session;
  auto reader = json::RecordReader("struct Session");
  // The order of these fields is also the order of the array form: ["t","1","n",null] fills token,
  // id, name and avatar_url. Reordering them would change how such files are read.
  reader.required("token", json::into(session.token))
      .required("id", json::into(session.id))
      .required("name", json::into(session.name))
      .optional("avatar_url", json::into(session.avatar_url));
  if (forms == SessionForms::ObjectOrArray) reader.whole_array();
  // The reader fills `session` in place, so a failed read may leave it partly filled; it is
  // returned after a complete read alone.
  auto read = read_record(reader, *value, forms);
  if (!read) return fail(read.error().to_error());
  return session;
}

Result<std::optional<Session>> read_session_at(const std::filesystem::path& path, SessionForms forms) {
  auto text = read_session_text(path);
  if (!text) return fail(text.error());
  // The outer result carries errors, the inner optional absence; this is the signed-out case.
  if (!*text) return std::optional<Session>();
  auto session = parse_session(**text, forms);
  if (!session) return fail(Error(fmt::format("parse session {}", path.string())).caused_by(session.error()));
  return std::optional<Session>(std::move(*session));
}

Result<std::optional<Session>> read_session(SessionForms forms) {
  auto path = session_file_path();
  if (!path) return fail(path.error());
  return read_session_at(*path, forms);
}

Status write_session(const Session& session) {
  auto path = session_file_path();
  if (!path) return fail(path.error());
  AtomicWriteOptions options{.noun = "session", .file_mode = 0600, .folder_mode = 0700, .narrow_folder = true};
  return replace_file_atomically(*path, session_text(session), options);
}

Status remove_session_at(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    // Copied first, because building the message may change errno.
    const int error = errno;
    return fail(system_error(fmt::format("remove session {}", path.string()), error));
  }
  return {};
}

Status remove_session() {
  auto path = session_file_path();
  if (!path) return fail(path.error());
  return remove_session_at(*path);
}

}  // namespace tandor
