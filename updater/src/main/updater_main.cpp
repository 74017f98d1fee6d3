#include "updater/src/main/updater_main.hpp"

#include <unistd.h>

#include "updater/src/main/installer_run.hpp"
#include "updater/src/main/private_installer.hpp"
#include "updater/src/main/relaunch_client.hpp"
#include "updater/src/main/update_error_record.hpp"

namespace tandor::updater {

Status install_update(const UpdaterCommandLine& command_line, const ClientWait& wait) {
  if (auto waited = wait_for_client_exit(command_line.parent_pid, wait); !waited) return waited;
  {
    auto installer = copy_verified_installer(command_line.installer_path, command_line.expected_digest);
    if (!installer) return fail(installer.error());
    if (auto installed = run_installer(installer->program()); !installed) return installed;
  }
  if (auto relaunched = relaunch_client(command_line.install_dir); !relaunched) return relaunched;
  // The update has succeeded once the client runs again; a leftover installer changes nothing.
  (void)::unlink(command_line.installer_path.c_str());
  return {};
}

void updater_main(const std::vector<std::string>& arguments, const ClientWait& wait) {
  auto command_line = read_updater_command_line(arguments);
  if (!command_line) {
    // Without a trustworthy command line there is no client to look at and no folder to start.
    write_update_error(command_line.error());
    return;
  }
  auto installed = install_update(*command_line, wait);
  if (installed) return;
  write_update_error(installed.error());
  // A client that outlived the wait is still there and must not be started twice.
  if (client_has_exited(command_line->parent_pid)) (void)relaunch_client(command_line->install_dir);
}

}  // namespace tandor::updater
