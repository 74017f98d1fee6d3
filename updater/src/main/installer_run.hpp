#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace tandor::updater {

// The installer's own switches for a run without any user interface, in this order.
inline constexpr std::array<std::string_view, 5> kInstallerArguments = {
    "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/SP-"};

// Runs the installer with the switches, the updater's own environment, working folder and
// standard streams, and waits for it without a time limit. Only exit code 0 is success; an
// installer ended by a signal has failed.
Status run_installer(const std::filesystem::path& program);

}  // namespace tandor::updater
