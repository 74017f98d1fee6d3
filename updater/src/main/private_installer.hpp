#pragma once
// The installer that runs is byte for byte the file that was hashed: it is copied into a new
// folder of its own under the private temporary folder (0700, checked to be ours), the copy is
// hashed through its own descriptor, and that copy is what runs. The installer path given on
// the command line may lie in a folder others can write; the copy cannot change in between.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace tandor::updater {

// Owns the private folder and removes it, with the copy, when it goes.
class PrivateInstaller {
 public:
  explicit PrivateInstaller(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~PrivateInstaller();
  PrivateInstaller(PrivateInstaller&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
  PrivateInstaller& operator=(PrivateInstaller&&) = delete;
  PrivateInstaller(const PrivateInstaller&) = delete;
  PrivateInstaller& operator=(const PrivateInstaller&) = delete;

  std::filesystem::path program() const { return folder_ / "installer"; }

 private:
  std::filesystem::path folder_;
};

inline constexpr std::size_t kDigestReadBuffer = 65536;
// The largest installer the updater copies. The client downloads at most 250 MiB, so a real
// installer never comes near it; the copy lands in the runtime folder, which is often memory.
inline constexpr std::uint64_t kInstallerLimit = std::uint64_t{1} << 30;

// Checks and copies the installer. Fails with "installer checksum mismatch" when the path is no
// regular file (links followed) or the copy's SHA-256 differs from `expected_upper_digest`;
// "installer is larger than 1 GiB" above kInstallerLimit, before anything is copied; "could not
// open " and the path over the system error; the system error alone when reading fails; "could
// not copy the Tandor installer" when the private copy cannot be made.
Result<PrivateInstaller> copy_verified_installer(const std::filesystem::path& installer,
                                                 std::string_view expected_upper_digest);

}  // namespace tandor::updater
