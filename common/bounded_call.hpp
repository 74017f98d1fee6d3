#pragma once
// Work that may block on something outside our control (a streaming thread stuck behind a
// transport that never came up, a server that never answers) run on a thread of its own, so the
// caller can wait for it with a deadline and go on without it. A call still running when its
// waiter gives up finishes on its own, holding only what its work holds.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace tandor {

class BoundedCall {
 public:
  // Starts `work` on a thread named `thread_name`. When the system refuses the thread, the work
  // runs here and now instead.
  BoundedCall(std::string_view thread_name, std::move_only_function<void()> work);
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;
  // Never waits: an unfinished call is left to finish by itself.
  ~BoundedCall() = default;

  // True once the work has finished; waits at most `limit` for it.
  bool wait_for(std::chrono::milliseconds limit);

  struct State {
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tandor
