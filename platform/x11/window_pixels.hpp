#pragma once
// A window's own pixels, read from the off-screen copy the Composite extension keeps of it, so a
// covered window or one that hangs off the screen reads as itself. The redirection belongs to
// this object's connection and ends with it. Reads go through shared memory when the server
// offers it, and the Damage extension tells when the window has drawn something new. One thread
// uses an instance at a time.

#include <chrono>
#include <cstdint>
#include <memory>

#include "common/error.hpp"
#include "platform/x11/connection.hpp"

namespace tandor::x11 {

class WindowPixels {
 public:
  // Opens a connection of its own to `display_name` ($DISPLAY when empty) and redirects `window`.
  // Fails when the window does not exist or is not 24-bit TrueColor in 32-bit pixels.
  static Result<std::unique_ptr<WindowPixels>> open(WindowId window, const std::string& display_name = {});
  ~WindowPixels();
  WindowPixels(const WindowPixels&) = delete;
  WindowPixels& operator=(const WindowPixels&) = delete;

  // Reads the window as it is now. False when there is nothing to read (unmapped, destroyed,
  // display lost); the previous picture is then left as it was.
  bool read();

  // True when the window drew since the last read. Without the Damage extension never true.
  bool changed();
  // Waits until the window draws, `wake_fd` becomes readable or `limit` passes. False when woken.
  bool wait_for_change(std::chrono::milliseconds limit, int wake_fd);

  // The last picture read: BGRx, `stride` bytes a row. Empty before the first read.
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const;
  const std::uint8_t* pixels() const;

  struct Image;  // defined where it is used

 private:
  WindowPixels(Connection connection, WindowId window);
  void follow_events();
  bool name_pixmap();
  void drop_pixmap();

  Connection connection_;
  WindowId window_;
  unsigned long pixmap_ = 0;  // the server's current copy of the window, 0 when none
  bool stale_ = true;         // the window was resized or mapped since the pixmap was named
  bool mapped_ = true;
  unsigned long damage_ = 0;  // 0 without the Damage extension
  int damage_event_ = -1;
  bool changed_ = true;
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<Image> image_;
};

}  // namespace tandor::x11
