/*
 * Both ends share one state, guarded by its mutex, that carries the value across threads. A send
 * gives the value straight to a parked wait, or stores it when none is parked; a wait looks for a
 * stored value first and parks only while a send is still possible. Releasing an unsent sender
 * wakes parked waits with nullopt, while releasing the receiver drops a stored value and makes
 * later sends fail. Waits are completed after the mutex is released.
 */
#pragma once
// One value, sent once from any thread, awaited by one receiver.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/async/detail/wait_queue.hpp"

namespace tandor::async {

template <class T>
struct Oneshot;
template <class T>
Oneshot<T> make_oneshot();

namespace detail {

template <class T>
struct OneshotState {
  // Under the lock. Outer nullopt: nothing yet, wait.
  std::optional<std::optional<T>> take() {
    // Tested before the flags, so a value stored by a sender that has since been destroyed is
    // still delivered.
    if (value) return std::exchange(value, std::nullopt);
    // The outer optional is engaged and the inner one empty: the wait is over, without a value.
    if (sent || !sender_alive) return std::optional<T>();
    return std::nullopt;
  }

  std::mutex mutex;
  std::optional<T> value;
  // Stays true once the value is taken, which is how a second wait ends instead of parking.
  bool sent = false;
  bool sender_alive = true;
  bool receiver_alive = true;
  // Holds waits only while nothing is sent and the sender lives; both events drain it under the
  // mutex.
  WaitQueue<std::optional<T>> waiters;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  // Not copyable, as `sender_alive` is a single flag and the first copy destroyed would end the
  // wait for all.
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Safe from any thread. False when a value was already sent or the receiver is gone.
  bool send(T value) {
    if (!state_) return false;
    std::vector<typename detail::WaitQueue<std::optional<T>>::Taken> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->sent || !state_->receiver_alive) return false;
      state_->sent = true;
      waiters = state_->waiters.take_all();
      // Stored only when the loop below has nobody to serve, so the value is moved once.
      if (waiters.empty()) state_->value.emplace(std::move(value));
    }
    for (std::size_t i = 0; i < waiters.size(); ++i) {
      // With two waits parked, the older (i = 0) gets the value and the other (i = 1) gets
      // nullopt.
      waiters[i].pending.complete(i == 0 ? std::optional<T>(std::move(value)) : std::nullopt);
    }
    return true;
  }

 private:
  template <class U>
  friend Oneshot<U> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::vector<typename detail::WaitQueue<std::optional<T>>::Taken> waiters;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      if (!state_->sent) waiters = state_->waiters.take_all();
    }
    for (auto& w : waiters) w.pending.complete(std::nullopt);
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // The value; nullopt when the sender went away without sending, or the value was taken before.
  // Cancellable: a cancelled wait leaves the value for a later wait.
  boost::asio::awaitable<std::optional<T>> wait() {
    // Kept in the coroutine frame, so the state outlives a receiver moved from or destroyed during
    // the wait.
    auto state = state_;
    if (auto ready = take_now(*state)) co_return std::move(*ready);
    auto start = [state](detail::Pending<std::optional<T>> pending) {
      std::unique_lock lock(state->mutex);
      // Looks again because a send may have come since `take_now`; checking and parking under one
      // lock leaves no gap for a missed wake-up.
      auto ready = state->take();
      if (!ready) {
        state->waiters.park(std::move(pending), {}, state->mutex, state);
        return;
      }
      lock.unlock();
      pending.complete(std::move(*ready));
    };
    co_return co_await detail::suspend<std::optional<T>>(std::move(start));
  }

  // The value if it has arrived; does not wait.
  std::optional<T> try_recv() {
    auto ready = take_now(*state_);
    // Gives nullopt both when nothing has arrived yet and when nothing will, so callers cannot
    // tell these apart.
    if (!ready) return std::nullopt;
    return std::move(*ready);
  }

 private:
  template <class U>
  friend Oneshot<U> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  static std::optional<std::optional<T>> take_now(detail::OneshotState<T>& state) {
    std::lock_guard lock(state.mutex);
    return state.take();
  }

  void release() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed unlocked
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped = std::exchange(state_->value, std::nullopt);
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
struct Oneshot {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;
};

template <class T>
Oneshot<T> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace tandor::async
