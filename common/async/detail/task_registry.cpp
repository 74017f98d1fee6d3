/*
 * Tracks the live tasks of an execution context so they can be aborted together and waited for. An
 * abort is posted to the task's strand, so the cancellation signal is emitted where the coroutine
 * runs. One mutex in the set guards the list and each task's strand; closing the set drops the
 * strands, and later aborts post nothing.
 */
#include "common/async/detail/task_registry.hpp"

#include <boost/asio/post.hpp>
#include <utility>
#include <vector>

namespace tandor::async::detail {

TaskControl::TaskControl(boost::asio::any_io_executor strand, std::shared_ptr<TaskSet> tasks)
    : tasks_(std::move(tasks)), strand_(std::move(strand)) {}

TaskControl::~TaskControl() { tasks_->remove(*this); }

void TaskControl::abort() {
  abort_requested_.store(true);
  std::lock_guard lock(tasks_->mutex_);
  if (tasks_->closed_ || !strand_ || finished()) return;
  // Posted under the lock, so close() cannot slip in between the check and the post. The handler
  // tests done_ again because the task may complete before it runs.
  boost::asio::post(strand_, [self = shared_from_this()] {
    if (!self->done_) self->signal_.emit(boost::asio::cancellation_type::terminal);
  });
}

void TaskControl::completed() {
  done_ = true;
  finished_.store(true);
  boost::asio::any_io_executor strand;  // released unlocked
  {
    std::lock_guard lock(tasks_->mutex_);
    strand = std::exchange(strand_, {});
  }
  // Outside the block above, since remove() takes the same non-recursive mutex.
  tasks_->remove(*this);
}

void TaskSet::add(const std::shared_ptr<TaskControl>& task) {
  std::lock_guard lock(mutex_);
  tasks_.push_front(task);
  task->entry_ = tasks_.begin();
  task->registered_ = true;
}

void TaskSet::remove(TaskControl& task) {
  std::lock_guard lock(mutex_);
  // Both completed() and the destructor come here; the second call must not erase a stale
  // iterator.
  if (!task.registered_) return;
  tasks_.erase(task.entry_);
  task.registered_ = false;
  if (tasks_.empty()) idle_.notify_all();
}

void TaskSet::abort_all() {
  std::vector<std::shared_ptr<TaskControl>> live;
  {
    std::lock_guard lock(mutex_);
    aborting_ = true;
    for (const auto& entry : tasks_) {
      if (auto task = entry.lock()) live.push_back(std::move(task));
    }
  }
  // Unlocked, because abort() locks the same mutex.
  for (const auto& task : live) task->abort();
}

bool TaskSet::aborting() const {
  std::lock_guard lock(mutex_);
  return aborting_;
}

bool TaskSet::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return tasks_.empty(); });
}

void TaskSet::close() {
  // Both released unlocked: the last reference to a task may go with them.
  std::vector<std::shared_ptr<TaskControl>> live;
  std::vector<boost::asio::any_io_executor> strands;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& entry : tasks_) {
      auto task = entry.lock();
      if (!task) continue;
      strands.push_back(std::exchange(task->strand_, {}));
      live.push_back(std::move(task));
    }
  }
}

TaskRegistry::TaskRegistry(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), tasks_(std::make_shared<TaskSet>()) {}

void TaskRegistry::shutdown() { tasks_->close(); }

}  // namespace tandor::async::detail
