#pragma once
// Test support: bars moving across a window, repainted whole every `period`, so an encoder
// capturing it has real work on every frame. Each bar moves `speed` times its own few pixels a
// frame; fast bars outrun an encoder's motion search, as a game's fast camera does.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tandor::x11::testing {

class MovingBars {
 public:
  MovingBars(const std::string& display, unsigned long window, int width, int height,
             std::chrono::milliseconds period = std::chrono::milliseconds(16), int speed = 1);
  ~MovingBars();
  MovingBars(const MovingBars&) = delete;
  MovingBars& operator=(const MovingBars&) = delete;

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace tandor::x11::testing
