#pragma once
// Benchmark support for the benchmarks that run `tandor` here: the program found beside the path
// given on the command line, STUN left out so nothing leaves the machine, and a private Xvfb
// whose one window is a game's worth of moving bars, for a host to share.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/tests/moving_bars.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "tests/support/engine_process.hpp"

namespace tandor::bench {

// Takes argv[1] as the path of tandor; false, after the usage line, when it is missing.
bool use_tandor_given(int argc, char** argv);

class BarsWindow {
 public:
  BarsWindow(int width, int height, const std::string& title);
  // False, after saying why on stderr, when the server or the window did not come up.
  bool ready() const { return painter_ != nullptr; }
  const std::string& display() const { return server_.display(); }
  x11::WindowId window() const { return window_; }

 private:
  x11::testing::Xvfb server_;
  std::optional<x11::Connection> connection_;
  x11::WindowId window_ = 0;
  std::unique_ptr<x11::testing::MovingBars> painter_;
};

// `tandor host` sharing the window in H.264 at `fps` without audio, through the relay at `url`,
// with its settings in `appdata` and its media diagnostics in `media_log` when one is given.
struct Share {
  std::unique_ptr<testing::EngineProcess> host;
  std::string code;  // empty, after saying why on stderr, when the host gave none
};
Share start_share(const BarsWindow& window, const std::string& url, int fps, const std::filesystem::path& appdata,
                  const std::optional<std::filesystem::path>& media_log = std::nullopt);

}  // namespace tandor::bench
