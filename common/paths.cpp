/*
 * Derives the per-user folders from environment variables and creates the ones that must be
 * private. roaming_dir and local_dir merely compute a path through user_folder and leave the disk
 * alone. private_temp_dir and create_private_folder call mkdir first and judge what is already
 * there with lstat. They differ on loose permissions: the former refuses such a folder, the latter
 * changes its mode.
 */
#include "common/paths.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "common/environment.hpp"

namespace tandor::paths {
namespace {

// An XDG folder variable counts only when it holds an absolute path; the XDG rules say to ignore
// any other value, which would otherwise resolve against whatever folder we were started in.
std::optional<std::filesystem::path> xdg_folder(const char* name) {
  auto value = env_text(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// First of `primary`, then `xdg`, then $HOME/`home_suffix`, joined with "tandor".
Result<std::filesystem::path> user_folder(const char* primary, const char* xdg, const char* home_suffix) {
  // Presence is asked separately so that a variable holding invalid Unicode is an error and does
  // not fall through to the XDG folder. An empty value still counts as set and gives the relative
  // path "tandor".
  if (env_is_set(primary)) {
    auto value = env_text(primary);
    if (!value) {
      return fail(Error(fmt::format("{} is not set", primary))
                      .caused_by(Error("environment variable is not valid Unicode")));
    }
    return std::filesystem::path(*value) / "tandor";
  }
  if (auto folder = xdg_folder(xdg)) return *folder / "tandor";
  // With HOME=/home/u and the suffix ".config" this gives /home/u/.config/tandor.
  if (auto home = env_text("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / home_suffix / "tandor";
  }
  return fail(Error(fmt::format("{} is not set", primary)).caused_by(Error("environment variable not found")));
}

}  // namespace

Result<std::filesystem::path> roaming_dir() { return user_folder("APPDATA", "XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> local_dir() { return user_folder("LOCALAPPDATA", "XDG_STATE_HOME", ".local/state"); }

Status create_private_folder(const std::filesystem::path& folder, unsigned mode) {
  std::error_code ec;
  if (folder.has_parent_path()) {
    // Missing parents get default permissions; `mode` applies to the last component alone.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return fail(Error(ec.message()));
  }
  // Trying mkdir first leaves no gap between a check and the creation. EEXIST leads to the checks
  // below, which a folder just made by this process does not need.
  if (::mkdir(folder.c_str(), mode) != 0) {
    if (errno != EEXIST) return fail(Error(std::strerror(errno)));
    // A link or another user's folder could hand the token to someone else.
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and report its target.
    if (::lstat(folder.c_str(), &st) != 0) return fail(Error(std::strerror(errno)));
    if (S_ISLNK(st.st_mode)) return fail(Error("is a link"));
    if (!S_ISDIR(st.st_mode)) return fail(Error("not a directory"));
    if (st.st_uid != ::getuid()) return fail(Error("owned by another user"));
    // With mode 0700, folders found at 0755 or 0500 both end at 0700. The owner check has to come
    // before this change.
    if ((st.st_mode & 07777) != mode && ::chmod(folder.c_str(), mode) != 0) return fail(Error(std::strerror(errno)));
  }
  return {};
}

Result<std::filesystem::path> private_temp_dir() {
  std::filesystem::path folder;
  if (auto runtime = xdg_folder("XDG_RUNTIME_DIR")) {
    folder = *runtime / "tandor";
  } else {
    // The uid in the name keeps users apart in the shared /tmp.
    folder = fmt::format("/tmp/tandor-{}", ::getuid());
  }
  auto error = [&](std::string why) {
    return fail(Error(fmt::format("private temporary folder {}", folder.string())).caused_by(Error(std::move(why))));
  };
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return error(std::strerror(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return error(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return error("not a directory (or a link)");
  if (st.st_uid != ::getuid()) return error("owned by another user");
  // Any group or other bit refuses the folder: 0750 & 0077 is 0050, while 0700 gives 0.
  if ((st.st_mode & 0077) != 0) return error("open to other users");
  return folder;
}

}  // namespace tandor::paths
