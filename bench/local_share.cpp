/*
 * Sets up a benchmark's share in three steps: the environment for the program under test, a
 * private X server with one animated window, and a host process sharing that window. Failures are
 * printed to stderr and left in the result, as false, an unready window or an empty code, so
 * callers check each step before the next.
 */
#include "bench/local_share.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tandor::bench {

bool use_tandor_given(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <path of tandor>\n", argv[0]);
    return false;
  }
  // Only the folder is kept, made absolute so that a later change of working directory can't break
  // it: build/tandor started from /src gives /src/build.
  const std::string bin_dir = std::filesystem::absolute(argv[1]).parent_path().string();
  ::setenv("TANDOR_BIN_DIR", bin_dir.c_str(), 1);
  ::setenv("TANDOR_STUN_SERVER", "", 1);
  return true;
}

BarsWindow::BarsWindow(int width, int height, const std::string& title) {
  if (!server_.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return;
  }
  auto opened = x11::Connection::open(server_.display());
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().full().c_str());
    return;
  }
  connection_.emplace(std::move(*opened));
  window_ = x11::testing::create_window(
      *connection_, {.width = width, .height = height, .net_wm_name = title, .pid = static_cast<std::uint32_t>(getpid())});
  // Made last, since ready() tests this pointer: each early return above leaves it null. It is
  // also the last member, so it is destroyed before the connection and the server it draws on.
  painter_ = std::make_unique<x11::testing::MovingBars>(server_.display(), window_, width, height);
}

Share start_share(const BarsWindow& window, const std::string& url, int fps, const std::filesystem::path& appdata,
                  const std::optional<std::filesystem::path>& media_log) {
  testing::EngineProcess::Environment environment{
      {"DISPLAY", window.display()}, {"TANDOR_STUN_SERVER", ""}, {"APPDATA", appdata.string()}};
  if (media_log) environment["TANDOR_MEDIA_DIAGNOSTICS"] = media_log->string();
  Share share;
  share.host = std::make_unique<testing::EngineProcess>(
      std::vector<std::string>{"host", "--hwnd", std::to_string(window.window()), "--server", url, "--codec", "h264",
                               "--fps", std::to_string(fps), "--no-audio"},
      environment);
  using namespace std::chrono_literals;
  // Blocks for up to 30 s. Without a code the share is still returned, with its host process.
  share.code = share.host->wait_for_share_code(30s);
  if (share.code.empty()) {
    std::fprintf(stderr, "host gave no share code:\n%s%s\n", share.host->out().c_str(), share.host->err().c_str());
  }
  return share;
}

}  // namespace tandor::bench
