#pragma once
// The updater's four option pairs, read and checked before anything else happens.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tandor::updater {

struct UpdaterCommandLine {
  std::filesystem::path installer_path;  // exactly as received
  std::string expected_digest;           // 64 hexadecimal digits, upper case
  std::uint32_t parent_pid = 0;          // the client's process id, non-zero
  std::filesystem::path install_dir;     // exactly as received
};

// Reads the pairs "--installer", "--sha256", "--parent" and "--install-dir" in any order from
// `arguments`, the program's argument vector with its own name first. The first faulty pair in
// order decides the error; then missing options, then the absolute-path and parent checks, then
// the digest.
Result<UpdaterCommandLine> read_updater_command_line(const std::vector<std::string>& arguments);

}  // namespace tandor::updater
