#pragma once
// Test support: a Wayland desktop without a screen. A headless Weston with Xwayland, in a runtime
// folder of its own, with the variables a Wayland session exports; stopped when dropped.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tandor::x11::testing {

class WaylandDesktop {
 public:
  WaylandDesktop();
  ~WaylandDesktop();
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // Once Xwayland answers on display().
  bool running() const { return !display_.empty(); }
  // What went wrong, from the compositor's log, when it is not running.
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }  // Xwayland's ":N"
  const std::string& wayland_display() const { return socket_; }
  // XDG_RUNTIME_DIR of the session: the compositor's socket lives there.
  const std::filesystem::path& runtime_folder() const { return runtime_; }

 private:
  void stop();

  std::filesystem::path runtime_;
  std::string socket_;
  std::string display_;
  std::string failure_;
  pid_t pid_ = -1;
};

}  // namespace tandor::x11::testing
