#pragma once
// The join handle of one background thread: it can say without blocking whether the thread has
// finished, and tells a body that ended by an exception (a panic) from one that returned.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tandor::tray {

class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&&) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // A thread still held here is joined without a limit; owners join with a deadline first.
  ~WorkerThread();

  bool joinable() const { return thread_.joinable(); }
  bool finished() const;
  // Blocks until the thread ends; true when its body ended by an exception.
  bool join();

 private:
  friend WorkerThread start_worker_thread(std::function<void()> body);
  struct State {
    std::atomic<bool> finished{false};
    bool panicked = false;  // written before `finished` is released
  };
  std::thread thread_;
  std::shared_ptr<State> state_;
};

// Runs `body` on a new, unnamed thread.
WorkerThread start_worker_thread(std::function<void()> body);

}  // namespace tandor::tray
