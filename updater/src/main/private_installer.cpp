#include "updater/src/main/private_installer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/digest.hpp"
#include "common/fd_io.hpp"
#include "common/paths.hpp"
#include "common/unique_fd.hpp"
#include "updater/src/main/failure_text.hpp"
#include "updater/src/main/hex_digest.hpp"

namespace tandor::updater {
namespace {

constexpr const char* kCopyFailed = "could not copy the Tandor installer";
constexpr const char* kMismatch = "installer checksum mismatch";
constexpr const char* kTooLarge = "installer is larger than 1 GiB";

// One read into `buffer`, resumed after interruptions; the system error itself when it fails.
Result<std::size_t> read_some(const UniqueFd& from, std::vector<char>& buffer) {
  while (true) {
    ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error(system_error_text(errno)));
  }
}

// The file may still grow after its size was checked: the copy stops at the limit all the same.
Status copy_content(const UniqueFd& from, const UniqueFd& to, std::vector<char>& buffer) {
  std::uint64_t total = 0;
  while (true) {
    auto n = read_some(from, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    total += *n;
    if (total > kInstallerLimit) return fail(kTooLarge);
    if (!write_all_to_fd(to.get(), std::string_view(buffer.data(), *n))) return fail(failure_with_cause(kCopyFailed, errno));
  }
}

// Opens the installer only when it is a regular file (links followed). The open itself never
// waits: a FIFO or a device put at the path would otherwise hold the updater before it could
// look at what it opened. A path that names nothing is a mismatch like any other wrong file.
Result<UniqueFd> open_installer(const std::filesystem::path& installer) {
  auto cannot_open = [&] { return fail(failure_with_cause("could not open " + path_text(installer), errno)); };
  UniqueFd file(::open(installer.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return errno == ENOENT || errno == ENOTDIR ? fail(kMismatch) : cannot_open();
  struct stat entry {};
  if (::fstat(file.get(), &entry) != 0) return cannot_open();
  if (!S_ISREG(entry.st_mode)) return fail(kMismatch);
  if (static_cast<std::uint64_t>(entry.st_size) > kInstallerLimit) return fail(kTooLarge);
  // Reads of a regular file then block as usual.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return cannot_open();
  return file;
}

Result<std::string> sha256_upper(const UniqueFd& file, std::vector<char>& buffer) {
  Sha256Stream digest;
  while (true) {
    auto n = read_some(file, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    digest.update(std::string_view(buffer.data(), *n));
  }
  return to_upper_hex(digest.finish_hex());
}

Result<PrivateInstaller> make_private_folder() {
  auto temp = paths::private_temp_dir();
  if (!temp) return fail(Error(kCopyFailed).caused_by(temp.error()));
  std::string pattern = (*temp / "update-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(failure_with_cause(kCopyFailed, errno));
  return PrivateInstaller(pattern);
}

}  // namespace

PrivateInstaller::~PrivateInstaller() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

Result<PrivateInstaller> copy_verified_installer(const std::filesystem::path& installer,
                                                 std::string_view expected_upper_digest) {
  auto opened = open_installer(installer);
  if (!opened) return fail(opened.error());
  UniqueFd source = std::move(*opened);

  auto copy = make_private_folder();
  if (!copy) return fail(copy.error());
  std::vector<char> buffer(kDigestReadBuffer);
  {
    UniqueFd target(::open(copy->program().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (!target) return fail(failure_with_cause(kCopyFailed, errno));
    // Whatever the umask, the copy must be executable by its owner alone.
    if (::fchmod(target.get(), 0700) != 0) return fail(failure_with_cause(kCopyFailed, errno));
    if (auto copied = copy_content(source, target, buffer); !copied) return fail(copied.error());
    source.close();
    // No descriptor may stay open for writing, or running the copy fails with "text file busy".
    if (!target.close()) return fail(failure_with_cause(kCopyFailed, errno));
  }

  UniqueFd check(::open(copy->program().c_str(), O_RDONLY | O_CLOEXEC));
  if (!check) return fail(failure_with_cause(kCopyFailed, errno));
  auto digest = sha256_upper(check, buffer);
  if (!digest) return fail(digest.error());
  if (*digest != expected_upper_digest) return fail(kMismatch);
  return copy;
}

}  // namespace tandor::updater
