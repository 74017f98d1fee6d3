#pragma once
// The installer download: into the updates folder under a temporary name, proved against the
// offer's SHA-256 before it takes its final name; a file left earlier that still matches is used
// without a download.

#include <atomic>
#include <filesystem>
#include <string>
#include <variant>

#include "common/error.hpp"
#include "tray/src/update/update_check.hpp"

namespace tandor::tray {

inline constexpr std::size_t kInstallerLimit = 262144000;

struct DownloadFinished {
  UpdateOffer offer;
  std::variant<std::filesystem::path, std::string> outcome;  // the verified installer, or the failure text
};

// The local state folder's updates folder, absolute; fails when no local folder is known.
Result<std::filesystem::path> updates_dir();
// "tandor-setup-{version}" in `folder`.
std::filesystem::path installer_path(const std::filesystem::path& folder, const SemanticVersion& version);

// Yes when `path` is a regular file whose SHA-256 is `expected_hex` (in either case).
Result<bool> verify_installer_digest(const std::filesystem::path& path, std::string_view expected_hex);

// The worker's body: the outcome, or nothing when the cancel flag was set (nothing is sent then).
std::optional<DownloadFinished> download_update(const std::atomic<bool>& cancel, const UpdateOffer& offer);

}  // namespace tandor::tray
