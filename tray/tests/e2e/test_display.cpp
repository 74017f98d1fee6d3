#include "tray/tests/e2e/test_display.hpp"

#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/run_process.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace tandor::tray::e2e {

TestDisplay::TestDisplay(std::optional<std::string> existing) {
  if (existing) {
    name_ = *existing;
  } else {
    server_.emplace();
    if (!server_->running()) return;
    name_ = server_->display();
    manager_.emplace(name_);
    if (!manager_->running()) return;
  }
  if (auto opened = x11::Connection::open(name_)) connection_.emplace(std::move(*opened));
}

std::vector<x11::TopLevelWindow> TestDisplay::windows() const {
  auto listed = x11::list_top_level_windows(*connection_);
  return listed ? std::move(*listed) : std::vector<x11::TopLevelWindow>{};
}

bool TestDisplay::xdotool(std::vector<std::string> arguments) const {
  // Programs are looked up on PATH by env: the process runner starts exactly the path it is given.
  arguments.insert(arguments.begin(), {"/usr/bin/env", "xdotool"});
  auto ran = testing::run_process(arguments, {.env = {{"DISPLAY", name_}}, .timeout_seconds = 10});
  if (ran.exit_code != 0) std::fprintf(stderr, "xdotool failed (%d): %s\n", ran.exit_code, ran.err.c_str());
  return ran.exit_code == 0;
}

namespace {

bool pointer_at(const x11::Connection& connection, int x, int y) {
  Display* display = connection.display();
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask)) {
    return false;
  }
  return root_x == x && root_y == y;
}

}  // namespace

bool TestDisplay::click(int x, int y) const {
  // A --sync move waits for the pointer to move, for ever when it is there already.
  if (!pointer_at(*connection_, x, y) && !xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)})) {
    return false;
  }
  return xdotool({"click", "1"});
}

bool TestDisplay::scroll_down(int x, int y, int steps) const {
  // X reports the wheel as buttons 4 (up) and 5 (down). No --sync: it waits for a move, and there
  // is none when the pointer is there already; the server takes the move before the clicks anyway.
  return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", std::to_string(steps), "--delay",
                  "30", "5"});
}

bool TestDisplay::key(const std::string& name) const { return xdotool({"key", name}); }

bool TestDisplay::activate(x11::WindowId window) const {
  return xdotool({"windowactivate", "--sync", std::to_string(window)});
}

bool TestDisplay::move_window(x11::WindowId window, int x, int y) const {
  return xdotool({"windowmove", "--sync", std::to_string(window), std::to_string(x), std::to_string(y)});
}

std::optional<std::string> TestDisplay::clipboard() const {
  auto ran = testing::run_process({"/usr/bin/env", "xclip", "-o", "-selection", "clipboard"}, {.env = {{"DISPLAY", name_}}, .timeout_seconds = 10});
  if (ran.exit_code != 0) return std::nullopt;
  return ran.out;
}

bool TestDisplay::set_clipboard(const std::string& text) const {
  // xclip stays behind to own the selection until something else takes it.
  auto ran = testing::run_process({"/bin/sh", "-c", "exec xclip -selection clipboard -i >/dev/null 2>&1"},
                                  {.env = {{"DISPLAY", name_}}, .stdin_text = text, .timeout_seconds = 10});
  return ran.exit_code == 0;
}

namespace {

std::optional<QImage> grab(const x11::Connection& connection, int x, int y, int width, int height) {
  Display* display = connection.display();
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  QImage picture(width, height, QImage::Format_RGB32);
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      picture.setPixel(column, row, static_cast<QRgb>(XGetPixel(image, column, row) & 0xFFFFFF));
  XDestroyImage(image);
  return picture;
}

}  // namespace

std::optional<std::uint32_t> TestDisplay::pixel(int x, int y) const {
  auto picture = grab(*connection_, x, y, 1, 1);
  if (!picture) return std::nullopt;
  return picture->pixel(0, 0) & 0xFFFFFF;
}

bool TestDisplay::screenshot(const std::filesystem::path& file) const {
  const x11::Geometry screen = x11::root_geometry(*connection_);
  auto picture = grab(*connection_, 0, 0, static_cast<int>(screen.width), static_cast<int>(screen.height));
  return picture && picture->save(QString::fromStdString(file.string()), "PNG");
}

bool TestDisplay::keep_picture(const std::string& name) const {
  const char* folder = std::getenv("TANDOR_E2E_SHOTS");
  if (!folder || !*folder) return true;
  std::filesystem::create_directories(folder);
  // A change is told with the frame that makes it; its look may come with the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return screenshot(std::filesystem::path(folder) / (name + ".png"));
}

}  // namespace tandor::tray::e2e
