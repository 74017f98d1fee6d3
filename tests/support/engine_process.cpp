/*
 * Spawns a program with its output redirected to files in a private temp folder, then follows it
 * by polling those files and its exit state. The waiting methods and the destructor go through
 * `ended`, which reaps the process once and keeps its exit code; later calls rely on that stored
 * code. The folder lives as long as the object, so output stays readable after the process has
 * ended.
 */
#include "tests/support/engine_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/run_process.hpp"

namespace tandor::testing {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace

EngineProcess::EngineProcess(std::vector<std::string> args, const Environment& environment,
                             const std::optional<std::string>& network_namespace, const std::string& program_name) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char folder[] = "/tmp/engine-process-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("could not make a folder for the engine's output");
  folder_ = folder;
  // `envp` holds bare pointers into these strings, so `entries` must stay alive and unchanged
  // until the spawn.
  std::vector<std::string> entries = merged_environment(environment);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = program_name.starts_with('/') ? program_name : built_program(program_name);
  args.insert(args.begin(), program);
  if (network_namespace) {
    // `ip netns exec` replaces itself with the program, so the pid stays the engine's.
    program = "/usr/sbin/ip";
    // `program` is already ip here, and the engine's path is the first of the old args, giving: ip
    // netns exec NAME /path/tandor args...
    args.insert(args.begin(), {program, "netns", "exec", *network_namespace});
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (folder_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (folder_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // On failure `pid_` stays -1, which `started()` reports as false.
  if (spawned == 0) pid_ = pid;
}

EngineProcess::~EngineProcess() {
  if (pid_ > 0 && !ended()) {
    ::kill(pid_, SIGTERM);
    // SIGTERM gets ten seconds; SIGKILL cannot be caught, so the blocking waitpid after it can do
    // without a limit.
    if (!wait_exit(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string EngineProcess::out() const { return read_text(folder_ + "/out"); }
std::string EngineProcess::err() const { return read_text(folder_ + "/err"); }

bool EngineProcess::wait_for_out(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (out().find(text) != std::string::npos) return true;
    // Reads once more, because the text may have been written between the check above and the end
    // of the process.
    if (ended() || std::chrono::steady_clock::now() >= deadline) return out().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string EngineProcess::wait_for_share_code(std::chrono::milliseconds limit) {
  if (!wait_for_out("Viewers run:", limit)) return {};
  const std::string text = out();
  std::smatch match;
  // The newline in the pattern keeps a half-written code from matching.
  if (!std::regex_search(text, match, std::regex("  Share this code:  (\\S+)\n"))) return {};
  return match[1];
}

bool EngineProcess::ended() {
  if (exit_code_) return true;
  // A program that never started counts as ended, so the wait loops stop at once.
  if (pid_ <= 0) return true;
  int status = 0;
  // waitpid gives 0 while the process runs. Once it returns the pid the process is reaped and
  // cannot be waited for again, hence the stored code.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  exit_code_ = exit_code_of(status);
  return true;
}

std::optional<int> EngineProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exit_code_;
}

void EngineProcess::send_signal(int signal) const {
  // After reaping, the system may give the pid to another process, so no signal is sent then.
  if (pid_ > 0 && !exit_code_) ::kill(pid_, signal);
}

}  // namespace tandor::testing
