/*
 * Starts `tandor serve` with stdout, and on request stderr, in a small pipe whose reading end the
 * test keeps. A start counts once the listening line has come through that pipe; otherwise the
 * process is stopped and another port tried. Nothing here reads the pipe afterwards, so it can
 * fill up, or break after close_pipe(). running() also collects the exit status, and stop() and
 * ending() ask it first.
 */
#include "tests/support/piped_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/relay_process.hpp"

namespace tandor::testing {
namespace {

// Reads `fd` until `text` has come or `limit` passed.
bool read_until(int fd, const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // All output is kept, so a text split over two reads is still found.
  std::string seen;
  char chunk[4096];
  while (seen.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
    if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) != 1) return false;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // End of file means that no writer is left, so the text can no longer come.
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

PipedRelay::PipedRelay(Piped piped, const EnvironmentChanges& environment) {
  char path[] = "/tmp/piped-relay-err-XXXXXX";
  // Only the unique name is needed; the child opens the file itself.
  const int err_fd = ::mkstemp(path);
  if (err_fd >= 0) ::close(err_fd);
  err_path_ = path;
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const std::uint16_t port = free_loopback_port();
    if (start(port, piped, environment)) port_ = port;
  }
}

PipedRelay::~PipedRelay() {
  stop();
  close_pipe();
  ::unlink(err_path_.c_str());
}

bool PipedRelay::start(std::uint16_t port, Piped piped, const EnvironmentChanges& environment) {
  int ends[2];
  // With close-on-exec the relay does not inherit the reading end. If it did, closing the test's
  // copy would not make the relay's writes fail.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  ::fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  std::vector<std::string> args = {built_program("tandor"), "serve", "--addr", addr};
  // These pointers lead into the strings of `args` and `entries`, which must stay unchanged until
  // the spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = merged_environment(environment);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate made by dup2 lacks the close-on-exec flag, so it survives into the relay.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  if (piped == Piped::StdoutAndStderr) {
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent's writing end is closed next, whatever the outcome; while it stayed open, a relay
  // that exits would never show as end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    return false;
  }
  pid_ = pid;
  reaped_ = false;
  read_end_ = ends[0];
  // The newline keeps port 4012 from matching a line that names 40123.
  if (read_until(read_end_, "tandor relay listening on " + addr + "\n", std::chrono::seconds(10))) return true;
  stop();
  close_pipe();
  return false;
}

void PipedRelay::stop() {
  // Asking running() first avoids signalling a pid that was already collected and may belong to
  // another process by now.
  if (pid_ <= 0 || !running()) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status_, 0);
  reaped_ = true;
}

void PipedRelay::close_pipe() {
  if (read_end_ >= 0) ::close(read_end_);
  read_end_ = -1;
}

bool PipedRelay::running() {
  if (pid_ <= 0 || reaped_) return false;
  // With WNOHANG the result is 0 while the process lives and its pid once it has ended, when
  // status_ is filled too. A second wait could not get that status again, hence reaped_.
  if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
  reaped_ = true;
  return false;
}

std::string PipedRelay::ending() {
  if (running()) return "running";
  if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
  return "exit " + std::to_string(WEXITSTATUS(status_));
}

std::string PipedRelay::err() const {
  std::ifstream in(err_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tandor::testing
