#pragma once
// FIFO async mutex: a one-permit semaphore, so unlocking hands the lock straight to the oldest
// waiter, and a waiter that times out or is cancelled leaves without disturbing the others.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <utility>

#include "common/async/select.hpp"
#include "common/async/semaphore.hpp"

namespace tandor::async {

// Holds the lock until destroyed or unlocked.
class MutexGuard {
 public:
  MutexGuard() = default;

  explicit operator bool() const { return static_cast<bool>(permit_); }
  void unlock() { permit_.release(); }

 private:
  friend class Mutex;
  explicit MutexGuard(SemaphorePermit permit) : permit_(std::move(permit)) {}

  SemaphorePermit permit_;
};

class Mutex {
 public:
  Mutex() = default;

  boost::asio::awaitable<MutexGuard> lock() { co_return MutexGuard(co_await permits_.acquire()); }

  std::optional<MutexGuard> try_lock() {
    auto permit = permits_.try_acquire();
    if (!permit) return std::nullopt;
    return MutexGuard(std::move(*permit));
  }

  // nullopt when `limit` ran out while still queued.
  boost::asio::awaitable<std::optional<MutexGuard>> lock_for(Duration limit) {
    return with_timeout(lock(), limit);
  }

  bool is_locked() const { return permits_.available() == 0; }

  // How many lockers are queued.
  std::size_t waiting() const { return permits_.waiting(); }

 private:
  Semaphore permits_{1};
};

}  // namespace tandor::async
