#pragma once
// Counting semaphore with strict FIFO hand-off: a released permit goes straight to the oldest
// waiter, and try_acquire never overtakes a queued one.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/detail/wait_queue.hpp"
#include "common/async/select.hpp"

namespace tandor::async {

namespace detail {
struct SemaphoreState;
}

// One permit; given back when destroyed or released.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  SemaphorePermit(SemaphorePermit&&) noexcept = default;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~SemaphorePermit() { release(); }

  explicit operator bool() const { return state_ != nullptr; }
  inline void release();

 private:
  friend class Semaphore;
  friend struct detail::SemaphoreState;
  explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::SemaphoreState> state_;
};

namespace detail {

struct SemaphoreState : std::enable_shared_from_this<SemaphoreState> {
  explicit SemaphoreState(std::size_t initial) : permits(initial) {}

  // Under the lock.
  std::optional<SemaphorePermit> try_take() {
    if (permits == 0 || !waiters.empty()) return std::nullopt;
    --permits;
    return SemaphorePermit(shared_from_this());
  }

  void give_back() {
    std::optional<WaitQueue<SemaphorePermit>::Taken> next;
    {
      std::lock_guard lock(mutex);
      next = waiters.pop();
      if (!next) ++permits;
    }
    if (next) next->pending.complete(SemaphorePermit(shared_from_this()));
  }

  std::mutex mutex;
  std::size_t permits;
  WaitQueue<SemaphorePermit> waiters;
};

}  // namespace detail

inline void SemaphorePermit::release() {
  if (!state_) return;
  std::exchange(state_, nullptr)->give_back();
}

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  Semaphore(Semaphore&&) noexcept = default;
  Semaphore& operator=(Semaphore&&) noexcept = default;

  // A permit now, or nullopt; never waits and never overtakes a queued waiter.
  std::optional<SemaphorePermit> try_acquire() {
    std::lock_guard lock(state_->mutex);
    return state_->try_take();
  }

  // Waits in FIFO order. Cancellable: a cancelled waiter leaves the queue and holds nothing.
  boost::asio::awaitable<SemaphorePermit> acquire() {
    auto state = state_;
    if (auto permit = try_take_now(*state)) co_return std::move(*permit);
    auto start = [state](detail::Pending<SemaphorePermit> pending) {
      std::unique_lock lock(state->mutex);
      auto permit = state->try_take();
      if (!permit) {
        state->waiters.park(std::move(pending), {}, state->mutex, state);
        return;
      }
      lock.unlock();
      pending.complete(std::move(*permit));
    };
    co_return co_await detail::suspend<SemaphorePermit>(std::move(start));
  }

  // acquire() with a time limit: nullopt when it ran out while still queued.
  boost::asio::awaitable<std::optional<SemaphorePermit>> acquire_for(Duration limit) {
    return with_timeout(acquire(), limit);
  }

  std::size_t available() const {
    std::lock_guard lock(state_->mutex);
    return state_->permits;
  }

  // How many acquirers are queued.
  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
  }

 private:
  static std::optional<SemaphorePermit> try_take_now(detail::SemaphoreState& state) {
    std::lock_guard lock(state.mutex);
    return state.try_take();
  }

  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace tandor::async
