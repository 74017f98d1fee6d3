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
  painter_ = std::make_unique<x11::testing::MovingBars>(server_.display(), window_, width, height);
}

}  // namespace tandor::bench
