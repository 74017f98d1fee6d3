// What one paint of the viewer window's joining surface costs at 1080p: the whole client area
// (a reveal, a resize, a stage change) and the card alone (each animation tick), each painted and
// put on a window of a private Xvfb, waiting for the server. Prints medians and 95th percentiles.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/spread.hpp"
#include "engine/src/viewer/window/surface_painting.hpp"
#include "engine/src/viewer/window/x11_window.hpp"
#include "platform/x11/tests/xvfb.hpp"

#include <X11/Xlib.h>

using namespace std::chrono_literals;
using namespace tandor::engine::viewer;
using tandor::engine::ConnectionStage;
using tandor::bench::Spread;
using tandor::bench::time_rounds;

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
  const Spread whole = time_rounds<std::milli>(40, [&](int i) { paint({0, 0, 1920, 1080}, i); });
  std::printf("surface paint, whole 1920x1080 client area   median %6.2f ms   p95 %6.2f ms\n", whole.median, whole.p95);
  const Rect card = surface_invalid_rect(geometry, false);
  const Spread tick = time_rounds<std::milli>(120, [&](int i) { paint(card, i); });
  std::printf("surface paint, card %dx%d (an animation tick) median %6.2f ms   p95 %6.2f ms\n", card.width(), card.height(),
              tick.median, tick.p95);
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
