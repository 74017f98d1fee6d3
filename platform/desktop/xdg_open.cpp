#include "platform/desktop/xdg_open.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <thread>

#include "common/thread_name.hpp"
#include "platform/process/child_exit.hpp"
#include "platform/process/process_watch.hpp"
#include "platform/process/spawn.hpp"

namespace tandor::platform {
namespace {

// `name` itself when it holds a "/", else the first executable file of that name on PATH.
std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

Status judge_exit(const std::string& opener, const process::ChildExit& exit) {
  if (exit.succeeded()) return {};
  if (!exit.by_signal) return fail(fmt::format("{} exited with status {}", opener, exit.code));
  return fail(fmt::format("{} ended by signal {}", opener, exit.code));
}

bool ended_within(pid_t pid, std::chrono::milliseconds wait) {
  auto watch = process::watch_process(pid);
  if (!watch || !*watch) return false;
  auto waited = process::wait_for_exit(**watch, wait);
  return waited && *waited == process::WaitOutcome::exited;
}

}  // namespace

Status start_opener(const std::string& target, const std::string& opener, std::chrono::milliseconds wait) {
  if (target.empty() || target.front() == '-') return fail(fmt::format("{} was given no usable target", opener));
  auto program = find_program(opener);
  if (!program) return fail(fmt::format("{} could not be started: not found on PATH", opener));
  // Not supervised: a session of its own, so that no clean-up of ours (the kill of the group of
  // the engine that asked, the client's quit) reaches the browser or file manager it starts.
  auto started = process::spawn_process(
      {*program, target}, {.streams = process::StandardStreams::null_device, .new_session = true});
  if (!started) return fail(fmt::format("{} could not be started: {}", opener, started.error().message()));
  const pid_t pid = *started;
  if (ended_within(pid, wait)) {
    auto exit = process::wait_for_child(pid);
    if (!exit) return fail(fmt::format("{} could not be waited for: {}", opener, exit.error().message()));
    return judge_exit(opener, *exit);
  }
  // Still running: most likely the browser or file manager itself. Reap it whenever it ends.
  std::thread([pid] {
    set_current_thread_name("opener-reaper");
    (void)process::wait_for_child(pid);
  }).detach();
  return {};
}

}  // namespace tandor::platform
