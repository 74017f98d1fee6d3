#pragma once
// Test support: the X side of a notification area on a private X server. It owns the tray
// selection, announces itself as a tray manager would, and reports the icons that ask to dock;
// it embeds nothing, so an icon's own window stays where its program put it.

#include <chrono>
#include <memory>
#include <string>

namespace tandor::platform::testing {

class FakeTrayManager {
 public:
  explicit FakeTrayManager(const std::string& display);
  ~FakeTrayManager();
  FakeTrayManager(const FakeTrayManager&) = delete;
  FakeTrayManager& operator=(const FakeTrayManager&) = delete;

  bool running() const;
  // The window of the next icon that asks to dock; 0 when none asks within `limit`.
  unsigned long wait_for_dock_request(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandor::platform::testing
