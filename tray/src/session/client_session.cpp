#include "tray/src/session/client_session.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "tray/src/session/read_file.hpp"
#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "tray/src/session/json_object.hpp"
#include "tray/src/session/session_paths.hpp"

namespace tandor::tray {

Result<Session> parse_session(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error().to_error());
  Session session;
  auto reader = json::RecordReader("struct Session");
  reader.required("token", json::into(session.token))
      .required("id", json::into(session.id))
      .required("name", json::into(session.name))
      .optional("avatar_url", json::into(session.avatar_url));
  auto read = read_object_record(reader, *value, "struct Session");
  if (!read) return fail(read.error().to_error());
  return session;
}

Result<std::optional<Session>> load_client_session() {
  const auto path = session_path();
  if (!path) return fail("APPDATA is not set");
  auto bytes = read_whole_file(*path);
  if (!bytes) {
    if (bytes.error() == ENOENT || bytes.error() == ENOTDIR) return std::optional<Session>();
    return fail(system_error(fmt::format("read session {}", path->string()), bytes.error()));
  }
  auto session = parse_session(*bytes);
  if (!session) return fail(Error(fmt::format("parse session {}", path->string())).caused_by(session.error()));
  return std::optional<Session>(std::move(*session));
}

}  // namespace tandor::tray
