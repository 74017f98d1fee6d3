/*
 * Chooses the client program by looking into the install folder, then spawns it there, detached
 * from the updater. The path chosen is also the one named in the error.
 */
#include "updater/src/main/relaunch_client.hpp"

#include <sys/stat.h>

#include "platform/process/spawn.hpp"
#include "updater/src/main/failure_text.hpp"

namespace tandor::updater {

std::filesystem::path client_program(const std::filesystem::path& install_dir) {
  auto preferred = install_dir / "tandor-client";
  struct stat entry {};
  // Links are followed, so a dangling link named tandor-client falls through to tandor-tray, while
  // a folder of that name is still chosen.
  if (::stat(preferred.c_str(), &entry) == 0) return preferred;
  return install_dir / "tandor-tray";
}

Status relaunch_client(const std::filesystem::path& install_dir) {
  auto program = client_program(install_dir);
  auto started = process::spawn_process({program.native()}, {
                                                                .working_directory = install_dir,
                                                                .streams = process::StandardStreams::null_device,
                                                                .new_session = true,
                                                            });
  // A success means that the spawn call succeeded; how the client fares afterwards is not looked
  // at.
  if (!started) return fail(failure_with_cause("could not reopen " + path_text(program), started.error()));
  return {};
}

}  // namespace tandor::updater
