/*
 * Writes the content to a uniquely named temporary file beside the target, syncs it, then renames
 * it over the target and syncs the folder. A TempFile guard owns the descriptor and the name
 * throughout, so an early return closes and removes the file. Failures come back as a Status that
 * puts the step's message over the system's own error.
 */
#include "common/atomic_file.hpp"

#include "common/fd_io.hpp"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "common/paths.hpp"
#include "common/random.hpp"

namespace tandor {
namespace {

Error errno_error(std::string what, int err) { return Error(std::move(what)).caused_by(Error(std::strerror(err))); }

// The destructor closes the descriptor and unlinks the path unless `keep` is set. A default
// instance owns nothing, so a failed create_temp leaves nothing to clean up.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

Status create_temp(const std::filesystem::path& folder, unsigned mode, TempFile& temp) {
  constexpr int kMaxTries = 65536;
  for (int i = 0; i < kMaxTries; ++i) {
    std::filesystem::path candidate = folder / (".tmp" + random::symbols(random::kAlphanumeric, 6));
    // O_EXCL makes the open fail if the name exists, so another writer's temporary file is not
    // reused. The process umask can still narrow `mode`.
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      temp.fd = fd;
      temp.path = std::move(candidate);
      return {};
    }
    // Only a name collision is worth another try; errors such as a missing permission would repeat
    // with each new name.
    if (errno != EEXIST) return fail(Error(std::strerror(errno)));
  }
  return fail(Error("too many temporary files exist"));
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                               const AtomicWriteOptions& options) {
  const std::string& noun = options.noun;
  // A bare name such as "state" has an empty parent and is refused, while "./state" gives "." and
  // is made absolute below.
  if (!target.has_parent_path()) return fail(fmt::format("{} path has no parent", noun));
  std::filesystem::path folder = target.parent_path();
  if (folder.is_relative()) folder = std::filesystem::absolute(folder);

  if (options.narrow_folder) {
    if (auto made = paths::create_private_folder(folder, options.folder_mode); !made) {
      return fail(Error(fmt::format("create {} directory {}", noun, folder.string())).caused_by(made.error()));
    }
  } else {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return fail(Error(fmt::format("create {} directory {}", noun, folder.string())).caused_by(Error(ec.message())));
    }
  }

  TempFile temp;
  if (auto made = create_temp(folder, options.file_mode, temp); !made) {
    return fail(Error(fmt::format("create temporary {} file in {}", noun, folder.string())).caused_by(made.error()));
  }
  if (!write_all_to_fd(temp.fd, content)) {
    // errno is saved first because formatting the message may allocate and overwrite it.
    int err = errno;
    return fail(errno_error(fmt::format("write temporary {} file", noun), err));
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on
  // incomplete content.
  if (::fsync(temp.fd) != 0) {
    int err = errno;
    return fail(errno_error(fmt::format("sync temporary {} file", noun), err));
  }
  // Both names are in the same folder, so the rename replaces the target in one step; readers that
  // already opened the old file keep it.
  if (::rename(temp.path.c_str(), target.c_str()) != 0) {
    int err = errno;
    return fail(errno_error(fmt::format("replace {} {}", noun, std::filesystem::absolute(target).string()), err));
  }
  // The temporary name is gone after the rename, so the guard must now close the descriptor
  // without unlinking.
  temp.keep = true;
  // The rename is durable only once the folder entry is on disk; a failure here cannot undo
  // the replacement, so it is not reported.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tandor
