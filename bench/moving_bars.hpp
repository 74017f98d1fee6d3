#pragma once
// Benchmark support: bars moving across a window at 60 Hz, so an encoder capturing it has real
// work on every frame.

#include <atomic>
#include <string>
#include <thread>

class MovingBars {
 public:
  MovingBars(const std::string& display, unsigned long window, int width, int height);
  ~MovingBars();
  MovingBars(const MovingBars&) = delete;
  MovingBars& operator=(const MovingBars&) = delete;

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};
