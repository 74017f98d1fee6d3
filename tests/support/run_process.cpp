/*
 * Runs child programs and collects what they print. run_process prepares the argument and
 * environment arrays, forks, feeds standard input, then polls both output pipes until they end or
 * the deadline passes, and lastly reaps the child. merged_environment and c_strings build what
 * exec needs; spawn_unwaited passes this process's environment on unchanged and does not reap.
 */
#include "tests/support/run_process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tandor::testing {

std::vector<std::string> merged_environment(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Only the first '=' splits: "A=b=c" gives the name A and the value "b=c". An entry without
    // one is dropped.
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) vars[name] = *value; else vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  // These pointers hold only while `texts` and its strings stay alive and unchanged.
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

int spawn_unwaited(std::vector<std::string> argv) {
  auto c_args = c_strings(argv);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first argument must be a path.
  if (::posix_spawn(&pid, c_args[0], nullptr, nullptr, c_args.data(), environ) != 0) return -1;
  return pid;
}

std::string built_program(const std::string& name) {
  const char* dir = std::getenv("TANDOR_BIN_DIR");
  if (dir == nullptr) throw std::runtime_error("TANDOR_BIN_DIR is not set; run the tests through ctest");
  return std::string(dir) + "/" + name;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  // Everything that allocates happens before fork, leaving the child only dup2, execve and _exit.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = merged_environment(options.env);
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(c_args[0], c_args.data(), c_env.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // The parent drops its copies of the write ends, or its reads would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!options.stdin_text.empty()) {
    [[maybe_unused]] auto n = write(in[1], options.stdin_text.data(), options.stdin_text.size());
  }
  // Gives the child end of input, also when there was no text to send.
  close(in[1]);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as ready, so that read can drain what is left and then return 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores a negative descriptor, so the other pipe keeps its slot and its sink.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tandor::testing
