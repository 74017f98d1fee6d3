#pragma once
// A queue between threads that are not tasks of the runtime: the host's worker threads wait on it
// with or without a time limit. Closing wakes every waiter; what was queued can still be taken.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace tandor::engine::host {

template <class T>
class BlockingQueue {
 public:
  explicit BlockingQueue(std::size_t capacity = std::numeric_limits<std::size_t>::max()) : capacity_(capacity) {}

  // Waits for room. Gives the value back when the queue is closed.
  std::optional<T> push(T value) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return std::optional<T>(std::move(value));
    items_.push_back(std::move(value));
    ready_.notify_one();
    return std::nullopt;
  }

  // The next value; nothing once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }

  enum class Outcome { Value, TimedOut, Closed };
  struct Timed {
    Outcome outcome = Outcome::TimedOut;
    std::optional<T> value{};
  };

  Timed pop_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [&] { return closed_ || !items_.empty(); })) return {};
    auto value = take(lock);
    if (!value) return Timed{Outcome::Closed, std::nullopt};
    return Timed{Outcome::Value, std::move(value)};
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace tandor::engine::host
