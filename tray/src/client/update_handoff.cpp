#include "tray/src/client/update_handoff.hpp"

#include <cerrno>
#include <cstdlib>

#include "common/paths.hpp"
#include "platform/process/spawn.hpp"

namespace tandor::tray {
namespace fs = std::filesystem;

std::vector<std::string> UpdaterCommandLine::arguments() const {
  return {"--installer", installer.string(), "--sha256",      sha256,
          "--parent",    std::to_string(parent), "--install-dir", install_dir.string()};
}

namespace {

bool names_a_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// mkdtemp draws its six characters from letters and digits and creates the folder 0700, so no
// other user can slip a program into it between the copy and the start.
Result<fs::path> make_hand_off_folder(const fs::path& root) {
  std::string pattern = (root / (std::string(kHandOffPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error("could not create the hand-off folder", errno));
  return fs::path(pattern);
}

}  // namespace

Result<fs::path> hand_off_to_updater(const HandOff& request) {
  const fs::path install_dir = request.client_program.parent_path();
  if (request.client_program.empty() || install_dir.empty()) return fail("no install folder");
  // The updater refuses a relative path, and it could not resolve one the way this process does.
  std::error_code ec;
  const fs::path installer = fs::absolute(request.installer, ec);
  if (ec) return fail(system_error("could not make the installer path absolute", ec.value()));
  if (!names_a_file(installer)) return fail("the installer is missing");
  if (request.client_pid == 0) return fail("no process id");
  if (!install_dir.is_absolute()) return fail("the install folder is not absolute");
  const fs::path updater = install_dir / kUpdaterProgram;
  if (!names_a_file(updater)) return fail("the updater is missing from the install folder");

  const fs::path root = fs::absolute(request.temp_dir / kHandOffRootName);
  if (auto made = paths::create_private_folder(root, 0700); !made) return fail(made.error().context("could not create the hand-off root"));
  auto folder = make_hand_off_folder(root);
  if (!folder) return fail(folder.error());

  const fs::path copy = *folder / kUpdaterProgram;
  fs::copy_file(updater, copy, ec);
  if (ec) {
    const int copy_errno = ec.value();
    fs::remove_all(*folder, ec);
    return fail(system_error("could not copy the updater", copy_errno));
  }

  UpdaterCommandLine line{installer, request.sha256, request.client_pid, install_dir};
  std::vector<std::string> argv{copy.string()};
  for (std::string& a : line.arguments()) argv.push_back(std::move(a));
  // Its own session and no terminal streams: the updater outlives this process and is not ours to
  // supervise.
  process::SpawnOptions options;
  options.streams = process::StandardStreams::null_device;
  options.new_session = true;
  auto started = process::spawn_process(argv, options);
  if (!started) return fail(system_error("could not start the updater", started.error().value()));
  return *folder;
}

void remove_update_handoffs(const fs::path& temp_dir) {
  const fs::path root = temp_dir / kHandOffRootName;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().starts_with(kHandOffPrefix)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  fs::remove(root, ec);
}

}  // namespace tandor::tray
