#pragma once
// End-to-end support: one X display that a test drives as a person would, through the window
// system: pointer moves, clicks and keys sent by xdotool, the clipboard read and filled by xclip,
// pixels read back and the whole screen kept as PNG pictures.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/connection.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/windows.hpp"

namespace tandor::tray::e2e {

class TestDisplay {
 public:
  // A private Xvfb with a window manager (without one the client's window never becomes active
  // and takes no clicks), or `existing` (":0") when given.
  explicit TestDisplay(std::optional<std::string> existing = std::nullopt);

  bool ready() const { return connection_.has_value(); }
  const std::string& name() const { return name_; }
  const x11::Connection& connection() const { return *connection_; }

  std::vector<x11::TopLevelWindow> windows() const;

  // Moves the pointer there, waits for the move to land, and clicks the left button.
  bool click(int x, int y) const;

  // Turns the wheel towards the end of what lies under (x, y), `steps` notches.
  bool scroll_down(int x, int y, int steps) const;

  // Presses and releases one key, named as X names it ("Tab", "Return", "space", "Escape"),
  // at whatever window holds the keyboard focus.
  bool key(const std::string& name) const;

  // Gives a top-level window the keyboard focus through the window manager, as Alt+Tab would.
  bool activate(x11::WindowId window) const;

  // Moves a top-level window's frame to (x, y), as dragging it there would.
  bool move_window(x11::WindowId window, int x, int y) const;

  std::optional<std::string> clipboard() const;
  bool set_clipboard(const std::string& text) const;

  // 0xRRGGBB at a screen position.
  std::optional<std::uint32_t> pixel(int x, int y) const;
  // The whole screen as a PNG file.
  bool screenshot(const std::filesystem::path& file) const;
  // With TANDOR_E2E_SHOTS set, the whole screen as "{name}.png" there, for a person to look at;
  // true when not asked for.
  bool keep_picture(const std::string& name) const;

 private:
  bool xdotool(std::vector<std::string> arguments) const;

  std::optional<x11::testing::Xvfb> server_;
  std::optional<x11::testing::WindowManager> manager_;
  std::string name_;
  std::optional<x11::Connection> connection_;
};

}  // namespace tandor::tray::e2e
