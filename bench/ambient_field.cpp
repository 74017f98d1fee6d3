// How long one frame of the client's ambient game field takes: the field alone in a window of
// 480x616, offscreen, awake (window active, pointer over it, a click ripple running), as a user
// sees it behind the home screen. Prints the first (cold) frame and the mean, median and 95th
// percentile of the warm frames, wall and thread CPU time.
#include <QGuiApplication>
#include <QPainter>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/ui/window.hpp"
#include "tray/src/ui/decor/field/ambient_game_field.hpp"

namespace {

using namespace tandor::ui;

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  OffscreenHost host;
  Window window(host, tandor::system_clock(), [](Window& w) {
    return div().size_full().bg(Color::rgb(0x070708)).flex_col().child(tandor::tray::ambient_game_field(w.active()));
  });
  window.resize({480, 616}, 1);
  window.set_active(true);
  QImage image(480, 616, QImage::Format_ARGB32_Premultiplied);

  std::vector<double> cpu;
  auto frame_ms = [&] {
    const double cpu_start = cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    window.paint(image);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu.push_back(cpu_ms() - cpu_start);
    return wall;
  };
  const double cold = frame_ms();
  // Wake the field fully (0.65 s of frames) before measuring.
  const auto awake = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  while (std::chrono::steady_clock::now() < awake) {
    window.pointer_moved({240, 300});
    frame_ms();
  }
  cpu.clear();
  std::vector<double> ms;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ms.size() < 300 && std::chrono::steady_clock::now() < until) {
    window.pointer_moved({static_cast<float>(40 + ms.size() % 400), 300});
    // A click every 0.78 s worth of frames keeps a ripple on screen most of the time.
    if (ms.size() % 24 == 0) {
      window.mouse_pressed({240, 308}, MouseButton::Left);
      window.mouse_released({240, 308}, MouseButton::Left);
    }
    ms.push_back(frame_ms());
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  double mean = 0;
  for (double v : ms) mean += v;
  mean /= static_cast<double>(ms.size());
  std::printf("ambient game field at 480x616 (48x51 cells): first frame %.2f ms; warm frames mean %.2f ms  median %.2f ms"
              "  p95 %.2f ms  (cpu median %.2f ms, %zu frames)\n",
              cold, mean, ms[ms.size() / 2], ms[ms.size() * 95 / 100], cpu[cpu.size() / 2], ms.size());
  return 0;
}
