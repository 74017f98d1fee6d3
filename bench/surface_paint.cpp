// What one paint of the viewer window's joining surface costs at 1080p: the whole client area
// (a reveal, a resize, a stage change) and the card alone (each animation tick), each painted and
// put on a window of a private Xvfb, waiting for the server. Prints medians and 95th percentiles.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/src/viewer/window/surface_painting.hpp"
#include "engine/src/viewer/window/x11_window.hpp"
#include "platform/x11/tests/xvfb.hpp"

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using namespace tandor::engine::viewer;

struct Figures {
  double median_ms = 0;
  double p95_ms = 0;
};

template <class Step>
Figures measure(int rounds, Step&& step) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step(i);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

}  // namespace

int main() {
  tandor::x11::testing::Xvfb server;
  if (!server.running()) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  Display* display = XOpenDisplay(server.display().c_str());
  if (!display) return 1;
  const auto format = read_pixel_format(display);
  if (!format) return 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1920, 1080, 0, 0, 0);
  XMapWindow(display, window);
  GC gc = XCreateGC(display, window, 0, nullptr);
  XSync(display, False);

  const SurfaceGeometry geometry = surface_geometry(1920, 1080, 96);
  SurfacePainterState state;
  state.painted = ConnectionStage::FindingDirectRoute;
  state.last_progress = ConnectionStage::FindingDirectRoute;
  state.host_name = "Maya";
  state.shown_at = tandor::Clock::MonotonicTime{std::chrono::hours(1)};
  BackdropCache cache;
  auto paint = [&](Rect area, int i) {
    const double seconds = 10 + i / 60.0;
    const SurfaceFrame frame = surface_frame_at(state, seconds, state.shown_at + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    const PixelBuffer pixels = paint_connection_surface(area, geometry, frame, state, cache);
    put_pixels(display, window, gc, *format, pixels);
    XSync(display, False);
  };
  paint({0, 0, 1920, 1080}, 0);  // the backdrop's cache fills
  const Figures whole = measure(40, [&](int i) { paint({0, 0, 1920, 1080}, i); });
  std::printf("surface paint, whole 1920x1080 client area   median %6.2f ms   p95 %6.2f ms\n", whole.median_ms, whole.p95_ms);
  const Rect card = surface_invalid_rect(geometry, false);
  const Figures tick = measure(120, [&](int i) { paint(card, i); });
  std::printf("surface paint, card %dx%d (an animation tick) median %6.2f ms   p95 %6.2f ms\n", card.width(), card.height(),
              tick.median_ms, tick.p95_ms);
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
