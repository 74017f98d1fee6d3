/*
 * Sorts a parsed command to the program that runs it and turns this process into that program,
 * found beside the running executable.
 */
#include "engine/src/main/program_handover.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <variant>

#include "engine/src/main/entry.hpp"

namespace tandor::engine {

std::optional<std::string_view> program_for(const EngineCommand& command) {
  if (std::holds_alternative<Logout>(command)) return std::nullopt;
  if (std::holds_alternative<List>(command) || std::holds_alternative<Serve>(command) ||
      std::holds_alternative<Login>(command) || std::holds_alternative<RepairNetwork>(command)) {
    return kPlainProgramName;
  }
  // Command types not named above land here, so a new plain command must be added to the list as
  // well as to dispatch_plain_command.
  return kMediaProgramName;
}

std::filesystem::path sibling_program(std::string_view name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path() : self.parent_path()) / name;
}

int run_in_sibling_program(std::string_view name, char** argv) {
  const std::filesystem::path program = sibling_program(name);
  ::execv(program.c_str(), argv);
  // execv returns only on failure; errno is copied first because building the message may
  // overwrite it.
  const int failure = errno;
  report_fatal_error(Error("could not start " + program.string()).caused_by(Error(std::strerror(failure))));
  return kExitFailure;
}

}  // namespace tandor::engine
