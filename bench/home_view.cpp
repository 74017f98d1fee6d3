// What the client's main window costs, drawn by its real root view (title bar, backdrop, ambient
// field, the screen): the Home screen with 200 friends (signed in, presence for every friend, some
// live, some full, some muted, a request waiting) and the sign-in landing.
//
// Frames, offscreen at 480x660 on the UI thread: a full frame (the view built, laid out and the
// whole window painted), a frame as the pointer moves over the rows, and the frames the window
// makes when left alone (its animations and the ambient field). Each is given as thread CPU time
// (median and 95th percentile; wall time counts waiting on a busy machine) and as allocations
// made by the UI thread.
//
// Idle, on a private Xvfb with openbox (or the display given with --display): the window shown
// and left alone with its animations running (three spans, the middle one given), then
// minimised. CPU is the whole process's (getrusage, every thread) per second of wall time, with
// the frames drawn per second. `--frames-only` and `--idle-only` give one part.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/host.hpp"
#include "platform/ui/native_window.hpp"
#include "platform/ui/window.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tray/src/view/root.hpp"

namespace {

thread_local std::uint64_t allocations = 0;

}  // namespace

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  ++allocations;
  if (void* p = std::aligned_alloc(static_cast<std::size_t>(a), (n + static_cast<std::size_t>(a) - 1) & ~(static_cast<std::size_t>(a) - 1)))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace tandor;
using namespace tandor::tray;

void fill_home(Tandor& m) {
  m.screen = Screen::Home;
  m.session = Session{"token", "1000", "Bench", std::nullopt};
  FriendsState& f = m.friends_state;
  f.friends_loaded = true;
  for (int i = 0; i < 200; ++i) {
    const std::string id = std::to_string(100000 + i);
    f.friends.push_back(Friend{id, "Friend number " + std::to_string(i), std::nullopt});
    if (i % 5 == 0)
      f.presence_by_id[id] = presence::Live{"ABC-" + std::to_string(200 + i % 700)};
    else if (i % 7 == 0)
      f.presence_by_id[id] = presence::Full{};
    else
      f.presence_by_id[id] = presence::Offline{};
    if (i % 9 == 0) f.muted_stream_alert_friend_ids.insert(id);
  }
  f.friend_lists.incoming.push_back(Contact{"900001", "Asker", std::nullopt, "3"});
}

std::shared_ptr<Tandor> model_for(Screen screen) {
  auto model = std::make_shared<Tandor>(system_clock());
  if (screen == Screen::Home)
    fill_home(*model);
  else
    model->screen = screen;
  return model;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double process_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Spread {
  double median = 0, p95 = 0;
};
template <class T>
Spread spread(std::vector<T> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {static_cast<double>(v[v.size() / 2]), static_cast<double>(v[v.size() * 95 / 100])};
}

struct FrameFigures {
  std::vector<double> cpu_ms;
  std::vector<std::uint64_t> allocations;
};

// Frames of `window` onto `image`, each drawn only where it changed, after `before_frame`.
template <class Step>
FrameFigures measure_frames(ui::Window& window, QImage& image, Step before_frame) {
  auto frame = [&](FrameFigures* into, int i) {
    before_frame(i);
    const std::uint64_t a0 = allocations;
    const double c0 = thread_cpu_ms();
    const QRegion changed = window.prepare_frame();
    window.present(image, changed);
    if (!into) return;
    into->cpu_ms.push_back(thread_cpu_ms() - c0);
    into->allocations.push_back(allocations - a0);
  };
  for (int i = 0; i < 30; ++i) frame(nullptr, i);
  FrameFigures out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int i = 0; out.cpu_ms.size() < 300 && std::chrono::steady_clock::now() < until; ++i) frame(&out, i);
  return out;
}

void print_frames(const char* what, const FrameFigures& f) {
  const Spread cpu = spread(f.cpu_ms);
  const Spread alloc = spread(f.allocations);
  std::printf("  %-40s cpu median %6.2f ms  p95 %6.2f ms   allocations median %6.0f  p95 %6.0f  (%zu frames)\n", what,
              cpu.median, cpu.p95, alloc.median, alloc.p95, f.cpu_ms.size());
}

// The window left alone for `span` of real time, its frames made at 60 Hz as a screen asks for
// them, and only those that something asked for.
void print_idle_frames(const char* what, ui::Window& window, QImage& image, std::chrono::seconds span) {
  FrameFigures f;
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (std::chrono::steady_clock::now() - start < span) {
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
    window.run_timers();
    if (!window.frame_requested()) continue;
    const std::uint64_t a0 = allocations;
    const double c0 = thread_cpu_ms();
    const QRegion changed = window.prepare_frame();
    window.present(image, changed);
    f.cpu_ms.push_back(thread_cpu_ms() - c0);
    f.allocations.push_back(allocations - a0);
  }
  double total = 0;
  for (double ms : f.cpu_ms) total += ms;
  const double seconds = std::chrono::duration<double>(span).count();
  const Spread cpu = spread(f.cpu_ms);
  const Spread alloc = spread(f.allocations);
  std::printf("  %-40s %5.1f frames/s, %5.1f ms of frames a second; a frame: cpu median %5.2f ms  p95 %5.2f ms,"
              "  allocations median %4.0f  p95 %4.0f\n",
              what, static_cast<double>(f.cpu_ms.size()) / seconds, total / seconds, cpu.median, cpu.p95, alloc.median,
              alloc.p95);
}

// The window left alone on a clock of its own, stepped one 60 Hz refresh at a time for 10 s:
// the same frames however busy the machine is, so two builds compare closely. The least UI-thread
// CPU of three runs.
void print_stepped_idle(const char* what, Screen screen) {
  double least = -1;
  int frames = 0;
  for (int run = 0; run < 3; ++run) {
    auto model = model_for(screen);
    ManualClock clock;
    ui::OffscreenHost host;
    ui::Window window(host, clock, [&](ui::Window& w) { return render_app_root(model, w); });
    window.resize({480, 660}, 1);
    window.set_active(true);
    QImage image(480, 660, QImage::Format_ARGB32_Premultiplied);
    auto refresh = [&] {
      clock.advance(std::chrono::microseconds(16667));
      window.run_timers();
      if (!window.frame_requested()) return 0;
      const QRegion changed = window.prepare_frame();
      window.present(image, changed);
      return 1;
    };
    // The entry animation and the field's waking are over after 3 s.
    for (int i = 0; i < 180; ++i) refresh();
    frames = 0;
    const double c0 = thread_cpu_ms();
    for (int i = 0; i < 600; ++i) frames += refresh();
    const double spent = thread_cpu_ms() - c0;
    if (least < 0 || spent < least) least = spent;
  }
  std::printf("  %-40s %5.1f frames/s, %5.1f ms of frames a second (its clock stepped for 10 s, least of 3 runs)\n", what,
              frames / 10.0, least / 10);
}

void offscreen_frames() {
  std::printf("frames at 480x660, offscreen, UI thread (thread CPU time):\n");
  for (Screen screen : {Screen::Home, Screen::SignIn}) {
    auto model = model_for(screen);
    ui::OffscreenHost host;
    ui::Window window(host, system_clock(), [&](ui::Window& w) { return render_app_root(model, w); });
    window.resize({480, 660}, 1);
    window.set_active(true);
    QImage image(480, 660, QImage::Format_ARGB32_Premultiplied);
    const std::string name = screen == Screen::Home ? "home, 200 friends" : "sign-in landing";
    // A full frame: the whole tree built and the whole window painted, as after a resize.
    auto full = measure_frames(window, image, [&](int) {
      window.request_redraw();
      window.repaint_all();
    });
    print_frames((name + ": full frame").c_str(), full);
    if (screen == Screen::Home) {
      // The pointer moves over the rows, as a user's does, so hover looks and washes change.
      auto steady = measure_frames(window, image, [&](int i) {
        window.pointer_moved({240, static_cast<float>(150 + (i * 7) % 350)});
      });
      print_frames((name + ": pointer over rows").c_str(), steady);
      window.pointer_left();
    }
    print_idle_frames((name + ": idle").c_str(), window, image, std::chrono::seconds(5));
    print_stepped_idle((name + ": idle, stepped").c_str(), screen);
    std::printf("  %-40s %5.1f %% of the ambient field, where it is neither painted nor shown\n",
                (name + ": under opaque content").c_str(), 100.0 * window.live_hidden());
  }
}

class BenchDisplay {
 public:
  explicit BenchDisplay(std::optional<std::string> given) {
    if (given) {
      name_ = *given;
      return;
    }
    server_.emplace();
    if (!server_->running()) return;
    manager_.emplace(server_->display());
    if (manager_->running()) name_ = server_->display();
  }
  const std::string& name() const { return name_; }

 private:
  std::optional<x11::testing::Xvfb> server_;
  std::optional<x11::testing::WindowManager> manager_;
  std::string name_;
};

void run_for(std::chrono::milliseconds d) {
  QTimer::singleShot(d, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

struct Idle {
  double core_percent = 0;
  double frames_per_second = 0;
};

Idle measure_idle(const ui::Window& window, std::chrono::seconds span) {
  const std::uint64_t f0 = window.frames_prepared();
  const double c0 = process_cpu_s();
  const auto t0 = std::chrono::steady_clock::now();
  run_for(span);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {100.0 * (process_cpu_s() - c0) / wall, static_cast<double>(window.frames_prepared() - f0) / wall};
}

void idle_windows(std::chrono::seconds span) {
  std::printf("idle on %s, whole process, the middle of three spans of %lld s (minimised: one):\n", qgetenv("DISPLAY").constData(),
              static_cast<long long>(span.count()));
  for (Screen screen : {Screen::SignIn, Screen::Home}) {
    auto model = model_for(screen);
    ui::NativeWindow window(system_clock(), [&](ui::Window& w) { return render_app_root(model, w); }, ui::Size{480, 660});
    window.setGeometry(QRect(40, 40, 480, 660));
    window.show();
    window.requestActivate();
    // The entry animation and the field's waking are over after this.
    run_for(std::chrono::milliseconds(2500));
    const char* name = screen == Screen::Home ? "home, 200 friends" : "sign-in landing";
    // Other work on the machine moves a single span by ±15 %: the middle of three is given, and
    // all three.
    std::vector<Idle> spans;
    for (int i = 0; i < 3; ++i) spans.push_back(measure_idle(window.ui(), span));
    std::vector<double> percents;
    for (const Idle& i : spans) percents.push_back(i.core_percent);
    std::sort(spans.begin(), spans.end(), [](const Idle& a, const Idle& b) { return a.core_percent < b.core_percent; });
    const Idle& shown = spans[1];
    std::printf("  %-34s %5.1f %% of a core   %5.1f frames/s  (window %s; spans %.1f, %.1f, %.1f %%)\n", name,
                shown.core_percent, shown.frames_per_second, window.isActive() ? "active" : "inactive", percents[0],
                percents[1], percents[2]);
    window.showMinimized();
    run_for(std::chrono::milliseconds(1000));
    const Idle minimised = measure_idle(window.ui(), span / 2);
    std::printf("  %-34s %5.1f %% of a core   %5.1f frames/s\n", (std::string(name) + ", minimised").c_str(),
                minimised.core_percent, minimised.frames_per_second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> display;
  bool idle = true, frames = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--display" && i + 1 < argc) display = argv[++i];
    if (a == "--frames-only") idle = false;
    if (a == "--idle-only") frames = false;
  }
  std::optional<BenchDisplay> x;
  if (idle) {
    x.emplace(display);
    if (x->name().empty()) {
      std::fprintf(stderr, "bench_home_view: no X display for the idle figures (Xvfb and openbox are needed)\n");
      return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(x->name()));
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication app(argc, argv);
  if (frames) offscreen_frames();
  if (idle) idle_windows(std::chrono::seconds(10));
  return 0;
}
