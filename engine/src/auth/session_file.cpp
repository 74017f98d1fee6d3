/*
 * Keeps the signed-in session as a JSON file, with functions to read, replace and remove it. All
 * three ask session_file_path for the location on each call, so nothing is cached between them.
 * session_text and parse_session convert between Session and text and must agree on the keys.
 * Errors are wrapped on the way out, with the failed step and the file's path outside and the
 * cause inside.
 */
#include "engine/src/auth/session_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "common/atomic_file.hpp"
#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/writer.hpp"
#include "common/paths.hpp"
#include "common/unicode.hpp"

namespace tandor::engine {
namespace {

Error errno_error(std::string what, int err) { return Error(std::move(what)).caused_by(Error(std::strerror(err))); }

// The whole file, or nothing when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as "nothing"; other failures, such as denied permission, stay
    // errors so they are not taken for being signed out.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(Error(std::strerror(errno)));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before it got data, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(Error(std::strerror(err)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::filesystem::path> session_file_path() {
  auto folder = paths::roaming_dir();
  if (!folder) return fail(folder.error());
  // Messages name the file by its full path, also when APPDATA is relative.
  std::error_code no_cwd;
  auto full = std::filesystem::absolute(*folder / "session.json", no_cwd);
  // If the current folder cannot be determined, the path is used as it stands instead of failing.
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
  // An absent avatar is written as null, so the key is there either way.
  if (session.avatar_url) writer.string(*session.avatar_url); else writer.null();
  writer.end_object();
  return out;
}

Result<Session> parse_session(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error().to_error());
  Session session;
  auto read = json::RecordReader("struct Session")
                  .required("token", json::into(session.token))
                  .required("id", json::into(session.id))
                  .required("name", json::into(session.name))
                  .optional("avatar_url", json::into(session.avatar_url))
                  .whole_array()
                  .read(*value);
  if (!read) return fail(read.error().to_error());
  return session;
}

Result<std::optional<Session>> read_session() {
  auto path = session_file_path();
  if (!path) return fail(path.error());
  auto text = read_whole_file(*path);
  // text is an optional inside a Result: the first test rules out a read error, the second a
  // missing file. Bad UTF-8 is turned into a read error here, so the next line wraps it with the
  // path like the others.
  if (text && *text && !unicode::is_valid_utf8(**text)) text = fail("stream did not contain valid UTF-8");
  if (!text) return fail(Error(fmt::format("read session {}", path->string())).caused_by(text.error()));
  if (!*text) return std::optional<Session>();
  auto session = parse_session(**text);
  if (!session) return fail(Error(fmt::format("parse session {}", path->string())).caused_by(session.error()));
  return std::optional<Session>(std::move(*session));
}

Status write_session(const Session& session) {
  auto path = session_file_path();
  if (!path) return fail(path.error());
  // The file holds a token, so only its owner gets access: 0600 for the file and 0700 for the
  // folder.
  AtomicWriteOptions options{.noun = "session", .file_mode = 0600, .folder_mode = 0700, .narrow_folder = true};
  return replace_file_atomically(*path, session_text(session), options);
}

Status remove_session() {
  auto path = session_file_path();
  if (!path) return fail(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    // Copied before the message is built, since formatting and allocation may change errno.
    int err = errno;
    return fail(errno_error(fmt::format("remove session {}", path->string()), err));
  }
  return {};
}

}  // namespace tandor::engine
