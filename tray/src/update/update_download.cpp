/*
 * Brings the offered installer to its final name in the updates folder, with its digest checked
 * before that name is given out. download_update wraps fetch_verified, which reuses a matching
 * file or else streams the body to a temporary file, syncs it, verifies it and renames it. The
 * cancel flag is looked at between these steps, and a cancelled run returns nothing rather than a
 * failure. The temporary and final files share one folder, so the rename does not have to cross
 * file systems.
 */
#include "tray/src/update/update_download.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "common/digest.hpp"
#include "common/fd_io.hpp"
#include "common/paths.hpp"
#include "platform/process/child_process.hpp"
#include "tray/src/update/update_transfer.hpp"

namespace tandor::tray {
namespace {

constexpr std::size_t kReadChunk = 65536;

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Error io_error(const std::error_code& ec) { return Error(ec.message()); }

// Everything from the final-name check to the rename; the temporary file is removed on failure.
Result<std::filesystem::path> fetch_verified(const std::atomic<bool>& cancel, const UpdateOffer& offer) {
  auto cancelled = [&] { return cancel.load(std::memory_order_acquire); };
  auto folder = updates_dir();
  if (!folder) return fail(folder.error());
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return fail(io_error(ec));
  const auto final_path = installer_path(*folder, offer.version);
  if (cancelled()) return fail("update cancelled");

  // A file from an earlier run saves the download only if its digest matches. A mismatch is not an
  // error: the file is removed below and fetched again.
  if (std::filesystem::is_regular_file(final_path, ec)) {
    auto matches = verify_installer_digest(final_path, offer.sha256);
    if (!matches) return fail(matches.error());
    if (*matches) return final_path;
  }
  // symlink_status looks at the link itself, so a link whose target is gone is still found and
  // removed. When remove returns false without an error code, a general I/O error is reported
  // instead of a message for "no error".
  if (std::filesystem::symlink_status(final_path, ec).type() != std::filesystem::file_type::not_found) {
    // Not recursive: a folder in the way is a failure, not something to empty.
    if (!std::filesystem::remove(final_path, ec) || ec) return fail(io_error(ec ? ec : std::make_error_code(std::errc::io_error)));
  }
  // The process id keeps two running clients from writing to the same temporary file.
  const auto temporary = *folder / fmt::format(".download-{}-{}.tmp", offer.version.text(), ::getpid());
  if (cancelled()) return fail("update cancelled");

  UniqueFd file;
  bool created = false;
  UpdateTransfer transfer{.cancel = cancel, .limit = kInstallerLimit,
                          .announced_too_large = "update is larger than 250 MiB",
                          .total_timeout = std::chrono::seconds(0)};
  auto fetched = fetch_update_body(HttpRequest{.url = offer.installer_url}, transfer, "could not download update",
                                   "update download failed", [&](std::string_view chunk) -> Status {
                                     if (!created) {
                                       // Created on the first byte, so a refused answer leaves nothing.
                                       file = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                                       if (!file) return fail(Error(std::strerror(errno)));
                                       created = true;
                                     }
                                     if (!write_all_to_fd(file.get(), chunk)) return fail(Error(std::strerror(errno)));
                                     return {};
                                   });
  // Closes the file before removing it. The error is passed in ready-made because the close may
  // change errno and the remove overwrites `ec`; building the message in here could report the
  // wrong cause.
  auto cleanup = [&](Error error) -> Result<std::filesystem::path> {
    file.reset();
    if (created) std::filesystem::remove(temporary, ec);
    return fail(std::move(error));
  };
  if (!fetched) return cleanup(fetched.error());
  if (!created) {
    // An empty body still makes an (empty) file to verify.
    file = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // A plain fail is enough here: nothing was created, so there is nothing to clean up.
    if (!file) return fail(Error(std::strerror(errno)));
    created = true;
  }
  // The data is flushed before the rename, so that the final name does not appear ahead of the
  // contents it stands for.
  if (::fsync(file.get()) != 0) return cleanup(Error(std::strerror(errno)));
  if (cancelled()) return cleanup(Error("update cancelled"));
  // The digest is taken by reading the file back, not from the chunks as they arrived, so it
  // covers what was actually written.
  auto matches = verify_installer_digest(temporary, offer.sha256);
  if (!matches) return cleanup(matches.error());
  if (!*matches) return cleanup(Error("update checksum mismatch"));
  if (cancelled()) return cleanup(Error("update cancelled"));
  std::filesystem::rename(temporary, final_path, ec);
  if (ec) return cleanup(io_error(ec));
  return final_path;
}

}  // namespace

Result<std::filesystem::path> updates_dir() {
  auto local = paths::local_dir();
  if (!local) return fail("LOCALAPPDATA is not set");
  // Absolute, so the installer's path still names it for the updater after this process ends.
  std::error_code ec;
  auto folder = std::filesystem::absolute(*local / "updates", ec);
  if (ec) return fail(io_error(ec));
  return folder;
}

std::filesystem::path installer_path(const std::filesystem::path& folder, const SemanticVersion& version) {
  return folder / fmt::format("tandor-setup-{}", version.text());
}

// A missing path or a folder gives false, not an error; errors are kept for a file that exists but
// cannot be opened or read. fetch_verified relies on this difference: false lets it go on, while
// an error ends the download.
Result<bool> verify_installer_digest(const std::filesystem::path& path, std::string_view expected_hex) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(Error(std::strerror(errno)).context(fmt::format("could not open {}", path.string())));
  Sha256Stream digest;
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(Error(std::strerror(errno)));
    if (got == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  return upper(digest.finish_hex()) == upper(expected_hex);
}

std::optional<DownloadFinished> download_update(const std::atomic<bool>& cancel, const UpdateOffer& offer) {
  if (cancel.load()) return std::nullopt;
  auto outcome = fetch_verified(cancel, offer);
  // The flag wins even over a finished download. The verified installer then stays in the folder,
  // where a later run for the same offer finds it and skips the transfer.
  if (cancel.load()) return std::nullopt;
  if (!outcome) return DownloadFinished{offer, outcome.error().full()};
  return DownloadFinished{offer, std::move(*outcome)};
}

}  // namespace tandor::tray
