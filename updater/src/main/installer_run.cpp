/*
 * Runs the installer as a child process with the fixed switches, blocks until it ends and turns
 * the way it ended into a Status.
 */
#include "updater/src/main/installer_run.hpp"

#include <fmt/format.h>

#include "platform/process/child_exit.hpp"
#include "platform/process/spawn.hpp"
#include "updater/src/main/failure_text.hpp"

namespace tandor::updater {

Status run_installer(const std::filesystem::path& program) {
  constexpr const char* kStartFailed = "could not start the Tandor installer";
  std::vector<std::string> argv = {program.native()};
  for (auto argument : kInstallerArguments) argv.emplace_back(argument);
  auto pid = process::spawn_process(argv);
  if (!pid) return fail(failure_with_cause(kStartFailed, pid.error()));
  auto exit = process::wait_for_child(*pid);
  // A child that started but could not be waited for is reported with the same text as one that
  // did not start.
  if (!exit) return fail(failure_with_cause(kStartFailed, exit.error()));
  // The signal case comes first because `code` then holds the signal number, which must not be
  // reported as an exit code.
  if (exit->by_signal) return fail(fmt::format("Tandor installer ended by signal {}", exit->code));
  if (exit->code != 0) return fail(fmt::format("Tandor installer exited with code {}", exit->code));
  return {};
}

}  // namespace tandor::updater
