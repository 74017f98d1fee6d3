#pragma once
// Handing a downloaded installer to the updater: the updater is copied out of the install folder
// into a fresh private folder (the install it is about to replace must not be running it), started
// with its eight arguments, and left to wait for this process to end.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tandor::tray {

inline constexpr std::string_view kUpdaterProgram = "tandor-updater";
inline constexpr std::string_view kHandOffRootName = "tandor-updates";
inline constexpr std::string_view kHandOffPrefix = "tandor-update-";

struct UpdaterCommandLine {
  std::filesystem::path installer;
  std::string sha256;
  pid_t parent = 0;
  std::filesystem::path install_dir;

  // "--installer", path, "--sha256", digest, "--parent", pid, "--install-dir", folder.
  std::vector<std::string> arguments() const;
};

struct HandOff {
  std::filesystem::path installer;
  std::string sha256;
  // The running client's own program; its folder is the install folder.
  std::filesystem::path client_program;
  pid_t client_pid = 0;
  // The private temporary folder; the hand-off folders go under its "tandor-updates".
  std::filesystem::path temp_dir;
};

// Copies the updater into a new "tandor-update-XXXXXX" folder and starts the copy, with the
// installer's path made absolute. Returns the new folder. Once the copy is made the folder stays,
// even when the start fails.
Result<std::filesystem::path> hand_off_to_updater(const HandOff& request);

// Removes the hand-off folders earlier runs left under `temp_dir`/"tandor-updates", then that
// folder itself when it is empty. Failures are ignored.
void remove_update_handoffs(const std::filesystem::path& temp_dir);

}  // namespace tandor::tray
