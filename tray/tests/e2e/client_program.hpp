#pragma once
// End-to-end support: one real `tandor-tray`, as one person's client on one display, with its own
// home folder and the environment a desktop session gives (no Windows variables), and its
// elements and keyboard focus found where the client says it painted them.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/windows.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/tests/e2e/test_display.hpp"

namespace tandor::tray::e2e {

struct ClientSetup {
  std::string relay_url;              // "ws://127.0.0.1:{port}/ws"
  std::filesystem::path browser_bin;  // a folder with the stand-in xdg-open, put first on PATH
  std::filesystem::path program{};    // the client to run; empty: the build's tandor-tray
  // A proxy in every proxy variable and no no_proxy, as many desktop sessions export; empty: none.
  std::string proxy{};
};

class ClientProgram {
 public:
  ClientProgram(const TestDisplay& display, const ClientSetup& setup);

  bool started() const { return process_->started(); }
  pid_t pid() const { return process_->pid(); }
  std::string err() const { return process_->err(); }
  void send_signal(int signal) const { process_->send_signal(signal); }
  // The exit code (-1 for a signal), or nothing while it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) { return process_->wait_exit(limit); }
  // Starts the client again, as the same person with the same home, once the last run has ended.
  void restart();
  // The processes of the build's engine programs that this run of the client started (found by the
  // client's pid in their environment, so also once the client is gone), still running.
  std::vector<pid_t> engine_processes() const;
  // The person's home folder: their configuration and state live in its XDG folders.
  const std::filesystem::path& home() const { return home_.path(); }

  // The main window, once it is shown.
  std::optional<x11::TopLevelWindow> main_window() const;
  // An element's box on the screen as the last painted frame had it; nothing while the window or
  // the element is not on show.
  std::optional<x11::Geometry> element(const std::string& id) const;
  // The id of the first element whose id starts with `prefix`, as painted.
  std::optional<std::string> element_with_prefix(const std::string& prefix) const;
  // Whether a text reading exactly `text` is on show.
  bool shows_text(const std::string& text) const;
  // Waits up to `limit` for the element to be painted.
  bool wait_for_element(const std::string& id, std::chrono::milliseconds limit) const;
  // Turns the wheel over the middle of the window until the element is on show; false when it is
  // not after `limit` turns.
  bool scroll_to(const std::string& id, int limit = 12) const;
  // Clicks the element's centre through the window system.
  bool click(const std::string& id) const;
  // The id of the element that holds keyboard focus, as painted.
  std::optional<std::string> focused() const;
  // Presses Tab (Shift+Tab `backwards`) and waits to see the focus move: where it went, or
  // nothing when it did not move.
  std::optional<std::string> press_tab(bool backwards = false) const;
  // Presses Tab, each time waiting to see the focus move, until the element holds the focus;
  // false when it did not within `limit` presses.
  bool tab_to(const std::string& id, int limit = 30) const;
  // Presses a key (X's name for it) at the client's focused window.
  bool key(const std::string& name) const { return display_.key(name); }

 private:
  std::string bounds_text() const;

  const TestDisplay& display_;
  testing::TempFolder home_;
  std::filesystem::path bounds_file_;
  std::string program_;
  testing::EngineProcess::Environment environment_;
  std::unique_ptr<testing::EngineProcess> process_;
};

// Polls `condition` every 100 ms until it holds or `limit` passes.
template <class Condition>
bool eventually(std::chrono::milliseconds limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tandor::tray::e2e
