#pragma once
// What a window needs from the platform window that shows it. The Qt window implements it; the
// offscreen host records the requests, for tests and benchmarks.

#include <chrono>

#include "common/clock.hpp"
#include "platform/ui/style.hpp"

namespace tandor::ui {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void request_update() = 0;
  virtual void wake_at(Clock::MonotonicTime due) = 0;
  // How often the screen shows a new picture.
  virtual std::chrono::nanoseconds refresh_interval() const = 0;
  virtual void minimise() = 0;
  virtual void close() = 0;
  virtual void hide() = 0;
  virtual void start_move() = 0;
  virtual void set_cursor(Cursor cursor) = 0;
};

class OffscreenHost final : public WindowHost {
 public:
  void request_update() override { ++updates; }
  void wake_at(Clock::MonotonicTime due) override { next_wake = due; }
  std::chrono::nanoseconds refresh_interval() const override { return std::chrono::nanoseconds(1'000'000'000 / 60); }
  void minimise() override { ++minimised; }
  void close() override { ++closed; }
  void hide() override { ++hidden; }
  void start_move() override { ++moves; }
  void set_cursor(Cursor c) override { cursor = c; }

  int updates = 0;
  int minimised = 0;
  int closed = 0;
  int hidden = 0;
  int moves = 0;
  Cursor cursor = Cursor::Arrow;
  std::optional<Clock::MonotonicTime> next_wake;
};

}  // namespace tandor::ui
