#pragma once
// Latest-value watch: one sender replaces the value, any number of receivers read it and wait for
// the next version. Receivers that fall behind see only the newest value.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/async/detail/wait_queue.hpp"

namespace tandor::async {

template <class T>
struct Watch;
template <class T>
Watch<T> make_watch(T initial);

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  using Seen = std::optional<std::uint64_t>;  // nullopt: the sender is gone

  // Under the lock. Outer nullopt: nothing new yet, wait.
  std::optional<Seen> changed_since(std::uint64_t seen) const {
    if (version != seen) return Seen(version);
    if (!sender_alive) return Seen();
    return std::nullopt;
  }

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  WaitQueue<Seen> waiters;
};

}  // namespace detail

// A read-only view of the current value that holds the watch's lock: keep it short, and never
// across a co_await.
template <class T>
class WatchRef {
 public:
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  template <class U>
  friend class WatchReceiver;
  WatchRef(std::unique_lock<std::mutex> lock, const T* value) : lock_(std::move(lock)), value_(value) {}

  std::unique_lock<std::mutex> lock_;
  const T* value_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;

  [[nodiscard]] WatchRef<T> borrow() const {
    std::unique_lock lock(state_->mutex);
    return WatchRef<T>(std::move(lock), &state_->value);
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The value when its version differs from the one this receiver last saw, marked seen; nothing
  // otherwise. Never waits.
  std::optional<T> get_if_changed() {
    std::lock_guard lock(state_->mutex);
    if (state_->version == seen_) return std::nullopt;
    seen_ = state_->version;
    return state_->value;
  }

  // Waits until the version differs from the one this receiver last saw, and marks it seen.
  // False when the sender is gone with nothing unseen left. Reading the value afterwards may show
  // an even newer version; that one is then reported by the next call. Cancellable.
  boost::asio::awaitable<bool> changed() {
    auto state = state_;
    const std::uint64_t seen = seen_;
    std::optional<typename detail::WatchState<T>::Seen> now;
    {
      std::lock_guard lock(state->mutex);
      now = state->changed_since(seen);
    }
    if (!now) {
      auto start = [state, seen](detail::Pending<typename detail::WatchState<T>::Seen> pending) {
        std::unique_lock lock(state->mutex);
        auto ready = state->changed_since(seen);
        if (!ready) {
          state->waiters.park(std::move(pending), {}, state->mutex, state);
          return;
        }
        lock.unlock();
        pending.complete(*ready);
      };
      now = co_await detail::suspend<typename detail::WatchState<T>::Seen>(std::move(start));
    }
    if (!*now) co_return false;
    seen_ = **now;
    co_return true;
  }

 private:
  template <class U>
  friend class WatchSender;
  template <class U>
  friend Watch<U> make_watch(U);
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { release(); }

  // Replaces the value and wakes every waiting receiver. Safe from any thread.
  void send(T value) {
    std::vector<typename detail::WaitQueue<typename detail::WatchState<T>::Seen>::Taken> waiters;
    std::uint64_t version = 0;
    {
      std::lock_guard lock(state_->mutex);
      std::swap(state_->value, value);  // the old value is destroyed unlocked
      version = ++state_->version;
      waiters = state_->waiters.take_all();
    }
    for (auto& w : waiters) w.pending.complete(version);
  }

  // A receiver that has seen the current version.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  template <class U>
  friend Watch<U> make_watch(U);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::vector<typename detail::WaitQueue<typename detail::WatchState<T>::Seen>::Taken> waiters;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      waiters = state_->waiters.take_all();
    }
    for (auto& w : waiters) w.pending.complete(std::nullopt);
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
struct Watch {
  WatchSender<T> sender;
  WatchReceiver<T> receiver;
};

// The first receiver has seen `initial`.
template <class T>
Watch<T> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace tandor::async
