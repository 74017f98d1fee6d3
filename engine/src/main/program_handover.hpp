#pragma once
// `tandor` parses the command line and runs `logout` itself; every other command runs in one of
// two programs beside it, which `tandor` becomes by exec, so that a command maps only the
// libraries it needs: the plain program (X11 and the network: `list`, `serve`, `login`,
// `repair-network`) or the media program (GStreamer, Cairo, PulseAudio and the rest: the others).
// Across exec the process keeps its id, group, descriptors, environment and parent-death signal,
// so whoever started `tandor` sees one process throughout.

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/src/main/argv_matcher.hpp"

namespace tandor::engine {

inline constexpr std::string_view kPlainProgramName = "tandor-plain";
inline constexpr std::string_view kMediaProgramName = "tandor-media";

// The program beside this one that runs `command`; nothing when `tandor` runs it itself.
std::optional<std::string_view> program_for(const EngineCommand& command);

// `name` in the folder of the running program.
std::filesystem::path sibling_program(std::string_view name);

// Replaces this process with the program `name` beside it, given the same arguments. Returns only
// when that failed, after the "Error: " line, with the failure exit code.
int run_in_sibling_program(std::string_view name, char** argv);

}  // namespace tandor::engine
