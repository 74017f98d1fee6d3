// How long the UI framework takes for one frame of a long list: lays out and paints a window of
// 480x660 holding a scrolled list of 200 rows (avatar, name, state line, two buttons), offscreen.
// Prints the first (cold) frame and the mean, median and 95th percentile of the warm frames.
#include <QGuiApplication>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/window.hpp"

namespace {

using namespace tandor::ui;

Color hex(std::uint32_t v) { return Color::rgb(v); }

// The index alone decides what varies between rows: the avatar letter cycles every 26 rows, so row
// 26 shows "A" again, and rows whose index divides by 3 get the green dot and "Streaming now", 67
// of the 200.
Element row(int i) {
  // The index makes this id unique in the list; the wash and the two buttons build theirs from the
  // same string or index, so no two rows share one.
  std::string id = "friend-row-" + std::to_string(i);
  return div()
      .id(id)
      .group(id)
      .flex_row()
      .items_center()
      .justify_between()
      .gap(8)
      .no_shrink()
      .min_h(px(60))
      .py(8)
      .px(12)
      .rounded(6)
      .bg(hex(0x1a1a1d))
      .border(1, hex(0x2a2a2e))
      .hover([](Style& s) { s.border_color = hex(0x3a3a40); })
      .child(div().id(id + "-wash").absolute().inset(0).rounded(6).bg(hex(0x1f1f24)).opacity(0))
      .child(div()
                 .flex_row()
                 .items_center()
                 .gap(8)
                 .min_w(px(0))
                 .child(div().size(32).rounded(9999).center().no_shrink().bg(hex(0x232327)).border(1, hex(0x2a2a2e))
                            .child(text(std::string(1, static_cast<char>('A' + i % 26))).text_color(hex(0xe6e0d1)).font_weight(600).text_size(13)))
                 .child(div()
                            .flex_col()
                            .gap(2)
                            .min_w(px(0))
                            .child(text("Friend number " + std::to_string(i)).text_color(hex(0xe6e0d1)).font_weight(600).truncate())
                            .child(div()
                                       .flex_row()
                                       .items_center()
                                       .gap(4)
                                       .min_w(px(0))
                                       .child(div().size(6).rounded(9999).bg(hex(i % 3 ? 0x99948a : 0x22c55e)))
                                       .child(text(i % 3 ? "Not streaming" : "Streaming now").text_size(12).text_color(hex(0x99948a))))))
      .child(div()
                 .flex_row()
                 .items_center()
                 .gap(8)
                 .no_shrink()
                 .child(div().id("join-" + std::to_string(i)).px(12).h(28).center().rounded(6).bg(hex(0xff5a1f)).cursor(Cursor::PointingHand)
                            .on_click([](MouseEvent& e, Window&) { e.stop_propagation(); })
                            .child(text("Join").text_color(hex(0x070708)).text_size(13)))
                 .child(div().id("more-" + std::to_string(i)).size(26).center().rounded(6).border(1, hex(0x2a2a2e)).tab_stop(0)
                            .hover([](Style& s) { s.background = hex(0x232327); })
                            .child(text("⋯").text_color(hex(0x99948a)))));
}

// Builds the whole tree with all 200 rows. At 60 px minimum height and 6 px gaps they need at
// least 200 * 60 + 199 * 6 = 13194 px, far more than the 660 px window, so most rows lie outside
// the visible part.
Element list_view(Window&) {
  Element list = div().id("friend-list").flex_col().gap(6).flex_1().min_h(px(0)).overflow_y_scroll();
  for (int i = 0; i < 200; ++i) list.child(row(i));
  return div()
      .id("app")
      .flex_col()
      .size_full()
      .bg(hex(0x0d0d10))
      .font_family("Segoe UI")
      .text_size(14)
      .child(div().flex_row().items_center().h(44).px(16).border_widths({0, 0, 1, 0}).border_color(hex(0x2a2a2e))
                 .child(text("A N D O R").font_family("Bahnschrift").text_size(12).text_color(hex(0xe6e0d1))))
      .child(div().flex_col().flex_1().min_h(px(0)).p(16).gap(16).child(list));
}

}  // namespace

int main(int argc, char** argv) {
  // Has to happen before the QGuiApplication is constructed, since Qt picks its platform plugin
  // there. A value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  OffscreenHost host;
  Window window(host, tandor::system_clock(), list_view);
  window.resize({480, 660}, 1);
  // Same size as the window at scale 1, and reused for every frame, so allocating it is not part
  // of the timings.
  QImage image(480, 660, QImage::Format_ARGB32_Premultiplied);

  // Thread CPU time besides wall time: on a busy machine the wall time also counts waiting.
  std::vector<double> cpu;
  // Paints one frame and returns its wall time in milliseconds; the CPU time goes into `cpu` as a
  // side effect, so each call adds one entry there even when the result is ignored.
  auto frame_ms = [&] {
    timespec cpu_start{}, cpu_end{};
    // Counts this thread only; work done on other threads would show in the wall time but not
    // here.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
    auto start = std::chrono::steady_clock::now();
    window.paint(image);
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
    // The nanosecond difference can be negative and the sum still holds: from 1 s 999000000 ns to
    // 2 s 1000000 ns gives 1000 - 998 = 2 ms.
    cpu.push_back(static_cast<double>(cpu_end.tv_sec - cpu_start.tv_sec) * 1e3 +
                  static_cast<double>(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e6);
    return wall;
  };
  // Must stay the first paint of this window, or the figure is no longer a cold one.
  double cold = frame_ms();
  for (int i = 0; i < 20; ++i) frame_ms();
  // Drops the 21 entries of the cold and warm-up frames, so `cpu` covers the same frames as `ms`.
  cpu.clear();
  std::vector<double> ms;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ms.size() < 300 && std::chrono::steady_clock::now() < until) {
    // Hovering a row each frame keeps looks changing, as a user moving the pointer does.
    window.pointer_moved({240, static_cast<float>(100 + ms.size() % 400)});
    // Growing `ms` also moves the pointer: its y is 100 plus the count so far, from 100 to at most
    // 399.
    ms.push_back(frame_ms());
  }
  std::sort(ms.begin(), ms.end());
  double mean = 0;
  for (double v : ms) mean += v;
  mean /= static_cast<double>(ms.size());
  // Sorted apart from `ms`, so the two medians may come from different frames.
  std::sort(cpu.begin(), cpu.end());
  std::printf("ui list of 200 rows at 480x660: first frame %.2f ms; warm frames mean %.2f ms  median %.2f ms  p95 %.2f ms"
              "  (cpu median %.2f ms, %zu frames)\n",
              cold, mean, ms[ms.size() / 2], ms[ms.size() * 95 / 100], cpu[cpu.size() / 2], ms.size());
  return 0;
}
