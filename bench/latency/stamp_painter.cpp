#include "bench/latency/stamp_painter.hpp"

#include <pthread.h>
#include <time.h>

#include <vector>

#include "bench/latency/barcode.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace tandor::bench {
namespace {

constexpr long kPeriodNs = 1'000'000'000L / 60;

void advance(timespec& at, long nanoseconds) {
  at.tv_nsec += nanoseconds;
  while (at.tv_nsec >= 1'000'000'000L) {
    at.tv_nsec -= 1'000'000'000L;
    ++at.tv_sec;
  }
}

// The code as a ZPixmap of the window's own depth, over `pixels`, which the caller keeps alive.
XImage* code_image(Display* display, const XWindowAttributes& attributes, std::vector<std::uint32_t>& pixels) {
  XImage* image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), kCodeWidth, kCodeHeight, 32, 0);
  // The 0x00RRGGBB words are only right for 32-bit TrueColor pixels.
  if (image != nullptr && (image->bits_per_pixel != 32 || image->red_mask != 0xff0000 || image->blue_mask != 0xff)) {
    image->data = nullptr;
    XDestroyImage(image);
    return nullptr;
  }
  return image;
}

}  // namespace

std::uint64_t monotonic_micros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

StampPainter::StampPainter(std::string display, x11::WindowId window) {
  thread_ = std::thread([this, display = std::move(display), window] { run(display, window); });
  pthread_setname_np(thread_.native_handle(), "stamp-paint");
}

StampPainter::~StampPainter() {
  cancelled_ = true;
  thread_.join();  // the loop looks at the flag every 17 ms
}

void StampPainter::run(const std::string& display_name, x11::WindowId window) {
  auto connection = x11::Connection::open(display_name);
  if (!connection) {
    failed_ = true;
    return;
  }
  Display* display = connection->display();
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kCodeWidth) * kCodeHeight);
  XWindowAttributes attributes{};
  XImage* image = nullptr;
  if (XGetWindowAttributes(display, window, &attributes) != 0) image = code_image(display, attributes, pixels);
  if (image == nullptr) {
    failed_ = true;
    return;
  }
  // The code goes to the window in one XCopyArea: a large XPutImage is split into several
  // requests, and a capture between two of them would see half of one code and half of the next.
  Pixmap staging = XCreatePixmap(display, window, kCodeWidth, kCodeHeight, static_cast<unsigned>(attributes.depth));
  GC gc = XCreateGC(display, window, 0, nullptr);
  // Like most game windows, no background: the host's redraw requests then leave the picture
  // alone instead of clearing it until the next frame.
  XSetWindowBackgroundPixmap(display, window, None);
  XSetForeground(display, gc, kWindowColour);
  XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
                 static_cast<unsigned>(attributes.height));
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (std::uint32_t frame = 0; !cancelled_; ++frame) {
    Stamp stamp{monotonic_micros(), frame};
    draw_code(stamp, pixels);
    XPutImage(display, staging, gc, image, 0, 0, 0, 0, kCodeWidth, kCodeHeight);
    XCopyArea(display, staging, window, gc, 0, 0, kCodeWidth, kCodeHeight, kCodeX, kCodeY);
    XFlush(display);
    painted_ = frame + 1;
    advance(next, kPeriodNs);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  XFreeGC(display, gc);
  XFreePixmap(display, staging);
  image->data = nullptr;  // the pixels belong to the vector
  XDestroyImage(image);
}

}  // namespace tandor::bench
