/*
 * Builds the command that engine children start from. The client finds its own executable, takes
 * `tandor` from the same folder, and copies its own environment with a few variables replaced or
 * added. The runtime search decides whether PATH changes, and the diagnostics folder is pruned on
 * the way, so building a command also touches the disk. Callers then append arguments and choose
 * the streams.
 */
#include "tray/src/supervisor/engine_command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "common/environment.hpp"
#include "common/paths.hpp"
#include "tray/src/supervisor/media_log_pruning.hpp"

extern char** environ;

namespace tandor::tray {
namespace {

// With the error code a path that cannot be examined counts as no folder instead of throwing.
bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// Sets `name` in `entries`, replacing an earlier value.
void set_variable(std::vector<std::string>& entries, std::string_view name, std::string_view value) {
  // The "=" belongs to the prefix, so setting PATH cannot hit an entry such as PATHEXT=...
  std::string prefix = fmt::format("{}=", name);
  for (auto& entry : entries) {
    if (entry.starts_with(prefix)) {
      entry = prefix + std::string(value);
      return;
    }
  }
  entries.push_back(prefix + std::string(value));
}

}  // namespace

std::string_view client_build_id() { return TANDOR_CLIENT_BUILD_ID; }

std::string short_build_id(std::string_view build_id) {
  // An id of another length, or with an upper-case letter, comes back whole rather than cut.
  const bool well_formed = build_id.size() == 40 && build_id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  return std::string(well_formed ? build_id.substr(0, 7) : build_id);
}

RuntimeSearch default_runtime_search() {
  RuntimeSearch search;
  // Without a known executable `client_folder` stays unset, and the search goes straight to the
  // system folders.
  if (auto executable = client_executable(); executable && executable->has_parent_path()) {
    search.client_folder = executable->parent_path();
  }
  search.system_folders = {"/usr/lib/x86_64-linux-gnu/gstreamer-1.0", "/usr/lib64/gstreamer-1.0",
                           "/usr/lib/gstreamer-1.0"};
  return search;
}

std::optional<MediaRuntime> find_gstreamer_runtime(const RuntimeSearch& search) {
  if (search.client_folder) {
    auto bundled = *search.client_folder / "gstreamer" / "bin";
    if (is_folder(bundled)) return MediaRuntime{bundled, true};
  }
  for (const auto& folder : search.system_folders) {
    if (is_folder(folder)) return MediaRuntime{folder, false};
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> media_diagnostics_dir() {
  auto local = paths::local_dir();
  if (!local) return std::nullopt;
  return *local / "diagnostics";
}

Result<std::filesystem::path> client_executable() {
  std::error_code ec;
  // The kernel keeps this link to the running binary, so neither argv[0] nor the working directory
  // matters.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

Result<process::ChildCommand> engine_command_for(const std::filesystem::path& client_executable, const RuntimeSearch& search) {
  if (!client_executable.has_parent_path()) return fail("no parent directory");
  process::ChildCommand command;
  command.argv = {(client_executable.parent_path() / "tandor").string()};
  std::vector<std::string> environment = current_environment();
  // A system runtime leaves PATH as it was. A bundled one in /opt/x/gstreamer/bin with
  // PATH=/usr/bin gives "/opt/x/gstreamer/bin:/usr/bin".
  if (auto runtime = find_gstreamer_runtime(search); runtime && runtime->bundled) {
    set_variable(environment, "PATH", fmt::format("{}:{}", runtime->folder.string(), env_text("PATH").value_or("")));
  }
  set_variable(environment, "TANDOR_UI_PID", std::to_string(::getpid()));
  // If the client's environment already sets this variable, the whole block is skipped: no
  // pruning, and the profile and build id are not set here either.
  if (!env_is_set("TANDOR_MEDIA_DIAGNOSTICS")) {
    if (auto folder = media_diagnostics_dir()) {
      prune_media_logs(*folder);
      set_variable(environment, "TANDOR_MEDIA_DIAGNOSTICS", folder->string());
      set_variable(environment, "TANDOR_TEST_PROFILE", "beta");
      set_variable(environment, "TANDOR_BUILD_ID", client_build_id());
    }
  }
  command.environment = std::move(environment);
  // Defaults only: the session, login and bounded runners overwrite both streams before they
  // spawn.
  command.output = process::ChildStream::inherit;
  command.error = process::ChildStream::inherit;
  return command;
}

Result<process::ChildCommand> engine_command() {
  auto executable = client_executable();
  if (!executable) return fail(executable.error());
  return engine_command_for(*executable, default_runtime_search());
}

}  // namespace tandor::tray
