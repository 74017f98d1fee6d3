// From the client's Join click to the shared window's pixels on the viewer's screen, on loopback:
// `tandor host` shares a window of one flat colour on one private display; the real tandor-tray,
// which skips signing in, runs on another, is given the share code on its clipboard and is
// clicked at its "Join with code" button through the window system. The screen is read every
// 5 ms: the picture counts as on screen once the middle of a viewer window shows the shared colour
// at half strength or more through the joining screen's fade (what a person sees as the picture
// arriving); the joining screen counts as gone once the middle shows the shared colour. Eight joins, each viewer
// ended before the next. Prints each join's legs from the click: the viewer engine's start, its
// ICE gathering (once the host's offer is answered) and its first decoded frame, from the
// media log the engine writes in the client's state folder, then the picture on screen; and the
// median.
//
// Needs a network namespace with a non-loopback address (bench/run provides one): WebRTC finds
// no route over loopback alone. Usage: bench_join_click <path of tandor>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/local_share.hpp"
#include "bench/spread.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/relay_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/tests/e2e/client_program.hpp"
#include "tray/tests/e2e/relay_services.hpp"
#include "tray/tests/e2e/test_display.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tandor::tray::e2e::ClientProgram;
using tandor::tray::e2e::TestDisplay;

constexpr std::uint32_t kSharedColour = 0x1FA85C;
constexpr int kJoins = 8;
// The joining screen's dark ground, which the fade lays over the whole picture.
constexpr std::uint32_t kJoiningGround = 0x070708;

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int colour_distance(std::uint32_t a, std::uint32_t b) {
  int sum = 0;
  for (int shift : {0, 8, 16}) sum += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
  return sum;
}

// The middle pixel of a viewer window on the display (not the client's own windows).
std::optional<std::uint32_t> viewer_centre(const TestDisplay& display, pid_t client) {
  for (const tandor::x11::TopLevelWindow& w : display.windows()) {
    if (!w.viewable || w.pid == static_cast<std::uint32_t>(client) || w.geometry.width < 200) continue;
    if (auto centre = display.pixel(w.geometry.x + w.geometry.width / 2, w.geometry.y + w.geometry.height / 2)) return centre;
  }
  return std::nullopt;
}

// The shared colour at half strength or more over the joining screen's ground.
bool picture_shows(std::uint32_t pixel) {
  return colour_distance(pixel, kSharedColour) * 2 <= colour_distance(kJoiningGround, kSharedColour);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// When the watch engine's media logs under `folder` first hold a line with `text`.
std::optional<std::int64_t> watch_record_at(const fs::path& folder, const std::string& text, std::int64_t after) {
  std::optional<std::int64_t> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    std::istringstream lines(read_text(entry.path()));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(text) == std::string::npos || line.find("\"role\":\"watch\"") == std::string::npos) continue;
      const auto at = line.find("\"at_unix_ms\":");
      if (at == std::string::npos) continue;
      const std::int64_t when = std::stoll(line.substr(at + 13));
      if (when >= after && (!found || when < *found)) found = when;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tandor::bench::use_tandor_given(argc, argv)) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TestDisplay host_display;
  TestDisplay viewer_display;
  if (!host_display.ready() || !viewer_display.ready()) {
    std::fprintf(stderr, "the displays did not start\n");
    return 1;
  }
  const tandor::x11::WindowId shared = tandor::x11::testing::create_window(
      host_display.connection(),
      {.width = 640, .height = 400, .net_wm_name = std::string("Colour Board"), .pid = static_cast<std::uint32_t>(getpid())});
  tandor::x11::testing::paint_window(host_display.connection(), shared, kSharedColour);

  tandor::testing::TempFolder home;
  tandor::testing::RelayProcess relay;
  if (relay.port() == 0) return 1;
  const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws";
  tandor::testing::EngineProcess host({"host", "--hwnd", std::to_string(shared), "--server", url, "--codec", "h264",
                                       "--fps", "30", "--no-audio"},
                                      {{"DISPLAY", host_display.name()},
                                       {"TANDOR_STUN_SERVER", ""},
                                       {"APPDATA", (fs::path(home.path()) / "host").string()}});
  const std::string code = host.wait_for_share_code(30s);
  if (code.empty()) {
    std::fprintf(stderr, "host gave no share code:\n%s%s\n", host.out().c_str(), host.err().c_str());
    return 1;
  }
  tandor::testing::TempFolder browser_bin;
  ClientProgram client(viewer_display, {url, browser_bin.path()});
  // Signed out: the landing's "skip" leads to Home.
  if (client.wait_for_element("skip", 30s)) client.click("skip");
  if (!client.wait_for_element("join-code", 30s)) {
    std::fprintf(stderr, "the client shows no Join with code button:\n%s\n", client.err().c_str());
    return 1;
  }
  const fs::path diagnostics = client.home() / ".local" / "state" / "tandor" / "diagnostics";
  // GStreamer builds its plugin registry in a home that has none, once: the first engine pays for it.
  const bool registry_cold = !fs::exists(client.home() / ".cache" / "gstreamer-1.0");

  std::printf("Join click to the shared picture on screen, on loopback: 640x400 at 30 fps, H.264, ms since the click\n");
  std::printf("%6s %14s %14s %20s %18s %20s\n", "join", "engine start", "ICE gathering", "first decoded frame",
              "picture on screen", "joining screen gone");
  std::vector<std::int64_t> totals;
  std::vector<std::int64_t> gone_totals;
  for (int join = 0; join < kJoins; ++join) {
    if (!viewer_display.set_clipboard(code)) {
      std::fprintf(stderr, "could not fill the clipboard\n");
      return 1;
    }
    const std::int64_t clicked = unix_ms_now();
    if (!client.click("join-code")) {
      std::fprintf(stderr, "the click did not land\n");
      return 1;
    }
    std::optional<std::int64_t> shown;
    std::optional<std::int64_t> gone;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::uint32_t> centre = viewer_centre(viewer_display, client.pid());
      if (centre && !shown && picture_shows(*centre)) shown = unix_ms_now() - clicked;
      if (centre && tandor::tray::e2e::near_colour(*centre, kSharedColour)) gone = unix_ms_now() - clicked;
      else std::this_thread::sleep_for(5ms);
    }
    if (gone && !shown) shown = gone;
    if (!shown) {
      std::printf("%6d  no picture within 20 s\n", join + 1);
    } else {
      totals.push_back(*shown);
      if (gone) gone_totals.push_back(*gone);
      const auto started = watch_record_at(diagnostics, "\"event\":\"watch-started\"", clicked);
      const auto gathering = watch_record_at(diagnostics, "\"event\":\"ice-gathering\"", clicked);
      const auto decoded = watch_record_at(diagnostics, "\"event\":\"first-video-frame\"", clicked);
      auto since_click = [&](const std::optional<std::int64_t>& at) { return static_cast<long long>(at ? *at - clicked : -1); };
      std::printf("%6d %11lld ms %11lld ms %17lld ms %15lld ms %17lld ms\n", join + 1, since_click(started),
                  since_click(gathering), since_click(decoded), static_cast<long long>(*shown),
                  static_cast<long long>(gone ? *gone : -1));
    }
    // Ends this join's viewer and waits for its window to go, so the next click joins afresh.
    for (pid_t engine : client.engine_processes()) ::kill(engine, SIGTERM);
    tandor::tray::e2e::eventually(10s, [&] { return client.engine_processes().empty(); });
    std::this_thread::sleep_for(1s);
  }
  if (registry_cold) {
    std::printf("\njoin 1's engine start includes GStreamer building its plugin registry in the client's new home\n");
  }
  if (!totals.empty()) {
    std::sort(totals.begin(), totals.end());
    std::printf("\nclick to picture on screen: median %lld ms, %lld to %lld ms over %zu joins\n",
                static_cast<long long>(tandor::bench::median_of(totals)), static_cast<long long>(totals.front()),
                static_cast<long long>(totals.back()), totals.size());
  }
  if (!gone_totals.empty()) {
    std::sort(gone_totals.begin(), gone_totals.end());
    std::printf("click to joining screen gone: median %lld ms, %lld to %lld ms over %zu joins\n",
                static_cast<long long>(tandor::bench::median_of(gone_totals)),
                static_cast<long long>(gone_totals.front()), static_cast<long long>(gone_totals.back()),
                gone_totals.size());
  }
  return 0;
}
