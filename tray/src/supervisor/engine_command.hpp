#pragma once
// The one template every engine child is started from: the engine beside the client, and the
// child's environment (the media runtime on PATH, the client's pid, the diagnostics folder).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/process/child_process.hpp"

namespace tandor::tray {

inline constexpr std::string_view kClientVersion = "1.5.2";
// 40 lower-case hexadecimal characters fixed at build time.
std::string_view client_build_id();
// The first 7 characters of a well-formed build id, else the whole id.
std::string short_build_id(std::string_view build_id);

// Where the media runtime is looked for: a bundled "gstreamer/bin" beside the client, then the
// system's GStreamer plugin folders.
struct RuntimeSearch {
  std::optional<std::filesystem::path> client_folder;
  std::vector<std::filesystem::path> system_folders;
};
RuntimeSearch default_runtime_search();

struct MediaRuntime {
  std::filesystem::path folder;
  bool bundled = false;  // only a bundled runtime goes in front of PATH
};
std::optional<MediaRuntime> find_gstreamer_runtime(const RuntimeSearch& search = default_runtime_search());

// The local state folder's diagnostics folder (not created); nothing when no local folder is known.
std::optional<std::filesystem::path> media_diagnostics_dir();


// The running client's own executable.
Result<std::filesystem::path> client_executable();

// `tandor` beside `client_executable` with the child environment; arguments and streams are the
// caller's to add.
Result<process::ChildCommand> engine_command_for(const std::filesystem::path& client_executable,
                                        const RuntimeSearch& search);
Result<process::ChildCommand> engine_command();

}  // namespace tandor::tray
