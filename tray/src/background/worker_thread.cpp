/*
 * Runs a body on a thread and records its end in a state that thread and handle share, so the
 * handle can be moved while the body runs.
 */
#include "tray/src/background/worker_thread.hpp"

namespace tandor::tray {

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a std::thread that is still joinable would terminate the process.
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    state_ = std::move(other.state_);
  }
  return *this;
}

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.join();
}

bool WorkerThread::finished() const { return !state_ || state_->finished.load(std::memory_order_acquire); }

bool WorkerThread::join() {
  if (thread_.joinable()) thread_.join();
  return state_ && state_->panicked;
}

WorkerThread start_worker_thread(std::function<void()> body) {
  WorkerThread worker;
  worker.state_ = std::make_shared<WorkerThread::State>();
  worker.thread_ = std::thread([state = worker.state_, body = std::move(body)] {
    try {
      body();
    } catch (...) {
      state->panicked = true;
    }
    // Released last, so whoever reads true in finished() also sees the final `panicked`.
    state->finished.store(true, std::memory_order_release);
  });
  return worker;
}

}  // namespace tandor::tray
