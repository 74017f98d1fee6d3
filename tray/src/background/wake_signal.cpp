/*
 * Sender and receiver share one state whose flag, once set by the first send, is never cleared.
 * That send wakes the waiting threads and then runs the stored callback; later sends return early.
 */
#include "tray/src/background/wake_signal.hpp"

#include <condition_variable>
#include <mutex>

namespace tandor::tray {

class WakeState {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  bool fired = false;
  std::function<void()> on_fire;
};

bool WakeReceiver::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

bool WakeReceiver::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->fired; });
}

void WakeReceiver::set_on_fire(std::function<void()> on_fire) const {
  std::unique_lock lock(state_->mutex);
  if (state_->fired) {
    lock.unlock();
    if (on_fire) on_fire();
    return;
  }
  state_->on_fire = std::move(on_fire);
}

void WakeSender::send() const {
  std::function<void()> on_fire;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return;
    state_->fired = true;
    // Moved out and run after the lock is released, so a callback that calls fired() or send()
    // does not deadlock on the mutex.
    on_fire = std::move(state_->on_fire);
  }
  state_->changed.notify_all();
  if (on_fire) on_fire();
}

std::pair<WakeSender, WakeReceiver> make_wake_signal() {
  auto state = std::make_shared<WakeState>();
  return {WakeSender(state), WakeReceiver(state)};
}

}  // namespace tandor::tray
