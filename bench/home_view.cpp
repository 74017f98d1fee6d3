// How long one frame of the Home screen takes with 200 friends: builds the view from a model
// (signed in, presence for every friend, some live, some full, some muted, requests waiting),
// lays it out and paints it offscreen at 480x660. Prints the first (cold) frame and the mean,
// median and 95th percentile of the warm frames, with the view's own build time apart.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/host.hpp"
#include "platform/ui/window.hpp"
#include "tray/src/view/home/home_view.hpp"

namespace {

using namespace tandor;
using namespace tandor::tray;

void fill_model(Tandor& m) {
  m.screen = Screen::Home;
  m.session = Session{"token", "1000", "Bench", std::nullopt};
  m.root_focus = ui::FocusHandle();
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

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
  double mean = 0, median = 0, p95 = 0;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Figures f;
  for (double x : v) f.mean += x;
  f.mean /= static_cast<double>(v.size());
  f.median = v[v.size() / 2];
  f.p95 = v[v.size() * 95 / 100];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  auto model = std::make_shared<Tandor>(system_clock());
  fill_model(*model);
  std::vector<double> build_ms;
  ui::OffscreenHost host;
  ui::Window window(host, system_clock(), [&](ui::Window& w) {
    const auto start = std::chrono::steady_clock::now();
    ui::Element home = render_home_view(model, w);
    build_ms.push_back(ms_since(start));
    return ui::div().size_full().flex_col().p(16).bg(ui::Color::rgb(0x0D0D10)).font_family("Segoe UI").text_size(14).child(
        std::move(home));
  });
  window.resize({480, 660}, 1);
  window.set_active(true);
  QImage image(480, 660, QImage::Format_ARGB32_Premultiplied);

  auto frame_ms = [&] {
    const auto start = std::chrono::steady_clock::now();
    QPainter painter(&image);
    window.paint(painter);
    painter.end();
    return ms_since(start);
  };
  const double cold = frame_ms();
  for (int i = 0; i < 20; ++i) frame_ms();
  build_ms.clear();
  std::vector<double> ms;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ms.size() < 300 && std::chrono::steady_clock::now() < until) {
    // The pointer moves over the rows, as a user's does, so hover looks and washes change.
    window.pointer_moved({240, static_cast<float>(150 + ms.size() % 350)});
    ms.push_back(frame_ms());
  }
  const Figures frame = figures(ms);
  const Figures build = figures(build_ms);
  std::printf("home view with 200 friends at 480x660: first frame %.2f ms; warm frames mean %.2f ms  median %.2f ms"
              "  p95 %.2f ms; view build median %.2f ms  p95 %.2f ms  (%zu frames)\n",
              cold, frame.mean, frame.median, frame.p95, build.median, build.p95, ms.size());
  return 0;
}
