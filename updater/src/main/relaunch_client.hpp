#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace tandor::updater {

// The client program in `install_dir`: "tandor-client" when an entry of that name exists,
// otherwise "tandor-tray", unchecked.
std::filesystem::path client_program(const std::filesystem::path& install_dir);

// Starts the client with no arguments in its install folder and does not wait for it: it gets a
// session of its own and /dev/null for its standard streams, since nothing supervises it. Fails
// with "could not reopen " and the program's path over the system error.
Status relaunch_client(const std::filesystem::path& install_dir);

}  // namespace tandor::updater
