/*
 * Starts a compositor in a child process and learns from its log which X display it offers. The
 * constructor polls that log, then tries connections until one opens, and only then sets display_,
 * which running() tests. Failure on the way leaves a reason in failure_. stop() undoes everything
 * and serves both the failed start and the destructor.
 */
#include "platform/x11/tests/wayland_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include "platform/x11/connection.hpp"

namespace tandor::x11::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives an empty string when the file cannot be opened, so polling may begin before the log
// exists.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

WaylandDesktop::WaylandDesktop() {
  char folder[] = "/tmp/tandor-wayland-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    failure_ = "no runtime folder";
    return;
  }
  runtime_ = folder;  // mkdtemp makes it 0700, as a session's runtime folder is
  socket_ = "tandor-wayland-" + std::to_string(::getpid());
  const fs::path log = runtime_ / "weston.log";
  // Xwayland's listening socket goes there; the folder is made by whichever X server comes first.
  if (::mkdir("/tmp/.X11-unix", 01777) == 0) ::chmod("/tmp/.X11-unix", 01777);

  const std::string socket_option = "--socket=" + socket_;
  const std::string log_option = "--log=" + log.string();
  pid_ = ::fork();
  // The child leads a process group numbered like its own pid, which is why stop() can signal
  // -pid_.
  if (pid_ == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setpgid(0, 0);  // weston's own clients and Xwayland end with it
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execlp("weston", "weston", "--no-config", "--backend=headless-backend.so", "--xwayland", socket_option.c_str(),
             "--width=1280", "--height=720", "--idle-time=0", log_option.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) {
    failure_ = "could not start weston";
    return;
  }
  // Weston picks the X display number itself and says which; Xwayland starts on the first client.
  const std::regex announced("xserver listening on display (:[0-9]+)");
  // One limit for both loops: 20 seconds cover the announcement and the first connection together.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string display;
  while (display.empty() && std::chrono::steady_clock::now() < deadline) {
    std::smatch found;
    const std::string text = read_text(log);
    if (std::regex_search(text, found, announced)) display = found[1];
    if (display.empty()) std::this_thread::sleep_for(50ms);
    // A child that has ended, such as by exit code 127 when exec fails, is reaped here; -1 keeps
    // stop() from signalling a pid that is no longer ours.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
  }
  while (!display.empty() && std::chrono::steady_clock::now() < deadline) {
    if (Connection::open(display)) {
      display_ = display;
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
  // The log must be read before stop(), which deletes the folder it lies in.
  failure_ = "weston with Xwayland did not come up: " + read_text(log);
  stop();
}

WaylandDesktop::~WaylandDesktop() { stop(); }

void WaylandDesktop::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    bool ended = false;
    // 100 rounds of 50 ms give the group about 5 seconds to end before SIGKILL.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(50ms);
    }
    if (!ended) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  display_.clear();
  // With an error code remove_all reports failure instead of throwing, which matters in a
  // destructor.
  std::error_code ignored;
  if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
}

}  // namespace tandor::x11::testing
