#pragma once
// A window's own pixels, read from the off-screen copy the Composite extension keeps of it, so a
// covered window or one that hangs off the screen reads as itself. The redirection belongs to
// this object's connection and ends with it. Reads go through shared memory when the server
// offers it, and the Damage extension tells when the window has drawn something new and where:
// a read fetches only the rows drawn since the memory it reads into last held the window. One
// thread uses an instance at a time; the pictures it hands out may be held on any thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "platform/x11/connection.hpp"

namespace tandor::x11 {

// One picture as it was read: BGRx, `stride` bytes a row. Its memory stays as it is while anyone
// holds it.
class WindowPicture {
 public:
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  const std::uint8_t* pixels() const { return pixels_; }

 protected:
  WindowPicture() = default;
  ~WindowPicture() = default;

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  const std::uint8_t* pixels_ = nullptr;
};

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
  int width() const;
  int height() const;
  int stride() const;
  const std::uint8_t* pixels() const;
  // The last picture read, to keep: while it is held, later reads go to other memory. Empty
  // before the first read.
  std::shared_ptr<const WindowPicture> picture() const;

  struct Image;  // defined where it is used

 private:
  // Rows [top, bottom) of the server's copy.
  struct Rows {
    int top = 0;
    int bottom = 0;
    bool empty() const { return bottom <= top; }
  };

  WindowPixels(Connection connection, WindowId window);
  void follow_events();
  bool name_pixmap();
  void drop_pixmap();
  Rows take_damage();
  std::shared_ptr<Image> free_image();
  bool held_elsewhere(const std::shared_ptr<Image>& image) const;
  Rows rows_since(const Image& image) const;
  bool read_plain();

  Connection connection_;
  WindowId window_;
  unsigned long pixmap_ = 0;  // the server's current copy of the window, 0 when none
  bool stale_ = true;         // the window was resized or mapped since the pixmap was named
  bool mapped_ = true;
  unsigned long damage_ = 0;  // 0 without the Damage extension
  int damage_event_ = -1;
  unsigned long damage_parts_ = 0;  // where the damage was, 0 without the XFixes extension
  bool changed_ = true;
  int width_ = 0;  // of the server's copy
  int height_ = 0;
  int border_ = 0;  // the window's border, part of the server's copy
  bool shared_memory_ = true;  // false once the server refused a shared image
  // Shared-memory images of the copy's size; the pictures handed out hold them too. Every
  // shared image stays in one of the two lists until nothing else holds it, so it is freed on
  // this object's thread (freeing talks to the server).
  std::vector<std::shared_ptr<Image>> images_;
  // Images of an earlier size still held.
  std::vector<std::shared_ptr<Image>> retired_;
  std::shared_ptr<Image> current_;  // the last picture read
  std::uint64_t reads_ = 0;
  // The rows drawn before each of the latest reads, by read number.
  std::deque<std::pair<std::uint64_t, Rows>> drawn_;
};

}  // namespace tandor::x11
