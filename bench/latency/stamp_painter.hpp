#pragma once
// Fills a test window with one colour, then paints the current monotonic time as a barcode into
// it at 60 Hz, on its own thread with its own X connection, until dropped.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/x11/connection.hpp"

namespace tandor::bench {

inline constexpr std::uint32_t kWindowColour = 0x305070;  // everything but the code

// CLOCK_MONOTONIC in microseconds: the clock of the stamps, shared by every process here.
std::uint64_t monotonic_micros();

class StampPainter {
 public:
  StampPainter(std::string display, x11::WindowId window);
  ~StampPainter();
  StampPainter(const StampPainter&) = delete;
  StampPainter& operator=(const StampPainter&) = delete;

  std::uint32_t frames_painted() const { return painted_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  void run(const std::string& display, x11::WindowId window);

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint32_t> painted_{0};
  std::thread thread_;
};

}  // namespace tandor::bench
