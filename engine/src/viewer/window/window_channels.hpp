#pragma once
// The links between the window's owner and its thread: one-report channels for start-up and
// completion, the shutdown signal, and the queue that carries posted messages.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "engine/src/viewer/window_record.hpp"

namespace tandor::engine::viewer {

// A channel for exactly one report. The sender closes it when dropped without sending.
template <class T>
class OneShot {
 public:
  struct Closed {};
  struct TimedOut {};
  using Received = std::variant<T, Closed, TimedOut>;

  class Sender {
   public:
    explicit Sender(std::shared_ptr<OneShot> channel) : channel_(std::move(channel)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (channel_) channel_->close();
    }
    // False when the channel already delivered or closed.
    bool send(T value) {
      auto channel = std::move(channel_);
      return channel->put(std::move(value));
    }

   private:
    std::shared_ptr<OneShot> channel_;
  };

  Received receive() { return receive_until(std::nullopt); }
  Received receive_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return value_.has_value() || closed_; };
    if (!deadline) {
      changed_.wait(lock, ready);
    } else if (!changed_.wait_until(lock, *deadline, ready)) {
      return TimedOut{};
    }
    if (value_) {
      T value = std::move(*value_);
      value_.reset();
      closed_ = true;
      return value;
    }
    return Closed{};
  }

 private:
  bool put(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    value_ = std::move(value);
    changed_.notify_all();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
  bool closed_ = false;
};

// The request to end the message loop: a flag under its mutex, a condition variable for the
// error path that waits for it, and an eventfd that wakes the loop's poll.
class WindowShutdownSignal {
 public:
  WindowShutdownSignal() = default;
  ~WindowShutdownSignal();
  WindowShutdownSignal(const WindowShutdownSignal&) = delete;
  WindowShutdownSignal& operator=(const WindowShutdownSignal&) = delete;

  // Creates the eventfd; the errno on failure.
  std::optional<int> open();
  int fd() const { return fd_; }
  bool requested();
  // Sets the flag, wakes waiters, then the eventfd (a failed write is only reported).
  void request();
  void wait_for_request();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  int fd_ = -1;
};

// A message handed to the window thread; `done` is set once the thread has handled it.
struct PostedMessage {
  WindowMessage message = WindowMessage::Reveal;
  WindowMessageArgs args;
  struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<Completion> completion;  // present when the sender waits
};

// Posted messages: a queue plus an eventfd the loop polls on.
class WindowMessageQueue {
 public:
  WindowMessageQueue() = default;
  ~WindowMessageQueue();
  WindowMessageQueue(const WindowMessageQueue&) = delete;
  WindowMessageQueue& operator=(const WindowMessageQueue&) = delete;

  std::optional<int> open();
  int fd() const { return fd_; }

  // Posts; with `wait` blocks until the window thread handled it, at most `wait_limit`. True
  // when it was handled in that time (always false without `wait`).
  bool deliver(WindowMessage message, WindowMessageArgs args, bool wait,
               std::chrono::milliseconds wait_limit = std::chrono::milliseconds(250));
  // The window thread's side: everything posted so far (clears the eventfd).
  std::deque<PostedMessage> take();
  static void mark_done(const PostedMessage& message);

 private:
  std::mutex mutex_;
  std::deque<PostedMessage> messages_;
  int fd_ = -1;
};

}  // namespace tandor::engine::viewer
