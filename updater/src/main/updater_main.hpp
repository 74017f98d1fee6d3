#pragma once
// The whole run of tandor-updater: read the command line, wait for the client to exit, check and
// run the installer, start the client again and delete the installer. A failure is recorded in
// update-error.txt; nothing is ever shown or printed, and the exit code is always 0.

#include <string>
#include <vector>

#include "common/error.hpp"
#include "updater/src/main/client_process.hpp"
#include "updater/src/main/updater_command_line.hpp"

namespace tandor::updater {

// Everything after the command line, up to the deleted installer.
Status install_update(const UpdaterCommandLine& command_line, const ClientWait& wait);

// `arguments` is the program's argument vector, its own name first.
void updater_main(const std::vector<std::string>& arguments, const ClientWait& wait = {});

}  // namespace tandor::updater
