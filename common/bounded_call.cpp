#include "common/bounded_call.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "common/thread_name.hpp"

namespace tandor {

namespace {

void run_and_mark(std::move_only_function<void()>& work, BoundedCall::State& state) {
  work();
  std::lock_guard lock(state.mutex);
  state.finished = true;
  state.finished_changed.notify_all();
}

}  // namespace

BoundedCall::BoundedCall(std::string_view thread_name, std::move_only_function<void()> work)
    : state_(std::make_shared<State>()) {
  // Shared with the thread, so the work is still here to run when no thread could be made.
  auto job = std::make_shared<std::move_only_function<void()>>(std::move(work));
  try {
    // Detached on purpose: a thread stuck in a library cannot be joined, and what it touches
    // when it ends is shared, not on the waiter's stack.
    std::thread([state = state_, job, name = std::string(thread_name)] {
      set_current_thread_name(name);
      run_and_mark(*job, *state);
    }).detach();
  } catch (const std::system_error&) {
    run_and_mark(*job, *state_);
  }
}

bool BoundedCall::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->finished_changed.wait_for(lock, limit, [this] { return state_->finished; });
}

}  // namespace tandor
