#pragma once
// A one-shot signal without a value: the owner fires it once to end a worker's wait at once.

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace tandor::tray {

class WakeState;

class WakeReceiver {
 public:
  explicit WakeReceiver(std::shared_ptr<WakeState> state) : state_(std::move(state)) {}
  bool fired() const;
  // Waits at most `limit`; true when the signal has fired.
  bool wait_for(std::chrono::milliseconds limit) const;
  // Runs `on_fire` when the signal fires, or at once when it already has (for a wait in a
  // library that has its own way to be woken). Replaces an earlier callback.
  void set_on_fire(std::function<void()> on_fire) const;

 private:
  std::shared_ptr<WakeState> state_;
};

class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<WakeState> state) : state_(std::move(state)) {}
  // Sending to a worker that has already gone does nothing.
  void send() const;

 private:
  std::shared_ptr<WakeState> state_;
};

std::pair<WakeSender, WakeReceiver> make_wake_signal();

}  // namespace tandor::tray
