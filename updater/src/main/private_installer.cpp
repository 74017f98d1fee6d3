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

bool names_regular_file(const std::filesystem::path& path) {
  struct stat entry {};
  return ::stat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode);
}

// One read into `buffer`, resumed after interruptions; the system error itself when it fails.
Result<std::size_t> read_some(const UniqueFd& from, std::vector<char>& buffer) {
  while (true) {
    ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(Error(system_error_text(errno)));
  }
}

Status copy_content(const UniqueFd& from, const UniqueFd& to, std::vector<char>& buffer) {
  while (true) {
    auto n = read_some(from, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (!write_all_to_fd(to.get(), std::string_view(buffer.data(), *n))) return fail(failure_with_cause(kCopyFailed, errno));
  }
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
  if (!names_regular_file(installer)) return fail("installer checksum mismatch");
  UniqueFd source(::open(installer.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return fail(failure_with_cause("could not open " + path_text(installer), errno));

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
  if (*digest != expected_upper_digest) return fail("installer checksum mismatch");
  return copy;
}

}  // namespace tandor::updater
