#pragma once
// Test support: a private Xvfb (no window manager) and plain Xlib windows with the properties a
// client program would set on itself.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/connection.hpp"

namespace tandor::x11::testing {

// Starts Xvfb on a free display of 1920x1080x24, with the named extensions turned off; stops it
// when dropped.
class Xvfb {
 public:
  explicit Xvfb(std::vector<std::string> without_extensions = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return !display_.empty(); }
  // Ends the server now, as a desktop session ending under its clients does.
  void stop();
  const std::string& display() const { return display_; }  // ":N"

 private:
  bool start_on(const std::string& number);

  std::vector<std::string> without_extensions_;
  pid_t pid_ = -1;
  std::string display_;
};

// Runs openbox on `display` until dropped; running() once it has announced itself on the root.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

struct TestWindow {
  int x = 0;
  int y = 0;
  int width = 640;
  int height = 480;
  std::optional<std::string> net_wm_name{};  // _NET_WM_NAME as UTF8_STRING bytes
  std::optional<std::string> wm_name{};      // WM_NAME as STRING (Latin-1) bytes
  std::optional<std::uint32_t> pid{};        // _NET_WM_PID
  WindowId transient_for = 0;
  bool override_redirect = false;
  std::optional<std::string> window_type{};  // e.g. "_NET_WM_WINDOW_TYPE_DIALOG"
  bool map = true;
};

// Creates a top-level window on `connection`, maps it when asked and waits for the server.
WindowId create_window(const Connection& connection, const TestWindow& wanted);

// Fills `window` with one colour (0xRRGGBB) as its background, which the server itself repaints on
// every exposure, so the window stays painted without a client loop.
void paint_window(const Connection& connection, WindowId window, std::uint32_t rgb);

}  // namespace tandor::x11::testing
