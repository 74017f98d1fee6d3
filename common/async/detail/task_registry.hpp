#pragma once
// Book-keeping behind spawn(): each task's cancellation signal and strand, and the per-context set
// of live tasks that a runtime cancels when it shuts down.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution_context.hpp>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

namespace tandor::async::detail {

class TaskSet;

class TaskControl : public std::enable_shared_from_this<TaskControl> {
 public:
  TaskControl(boost::asio::any_io_executor strand, std::shared_ptr<TaskSet> tasks);
  ~TaskControl();
  TaskControl(const TaskControl&) = delete;
  TaskControl& operator=(const TaskControl&) = delete;

  // Any thread. The emit runs on the task's strand, where its coroutine runs too.
  void abort();
  bool abort_requested() const { return abort_requested_.load(); }

  // The task body has produced its outcome.
  void mark_finished() { finished_.store(true); }
  bool finished() const { return finished_.load(); }

  boost::asio::cancellation_slot slot() { return signal_.slot(); }

  // On the strand, from the spawn's completion handler (also when the body never ran): no emit may
  // reach the coroutine after it.
  void completed();

 private:
  friend class TaskSet;

  std::shared_ptr<TaskSet> tasks_;
  // Guarded by the TaskSet's mutex; let go once the task completed or its context shut down, as
  // a strand must not outlive its context.
  boost::asio::any_io_executor strand_;
  boost::asio::cancellation_signal signal_;
  bool done_ = false;  // strand only
  std::atomic<bool> finished_{false};
  std::atomic<bool> abort_requested_{false};
  // Guarded by the TaskSet's mutex.
  bool registered_ = false;
  std::list<std::weak_ptr<TaskControl>>::iterator entry_;
};

// Live tasks of one execution context.
class TaskSet {
 public:
  void add(const std::shared_ptr<TaskControl>& task);
  void remove(TaskControl& task);
  // Aborts every live task, and from now on every task added later.
  void abort_all();
  bool aborting() const;
  // True when every task ended before `deadline`.
  bool wait_idle_until(std::chrono::steady_clock::time_point deadline);
  // The context is going away: posting to its executors is no longer allowed, and every
  // strand of it is let go.
  void close();

 private:
  friend class TaskControl;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::list<std::weak_ptr<TaskControl>> tasks_;
  bool aborting_ = false;
  bool closed_ = false;
};

class TaskRegistry : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit TaskRegistry(boost::asio::execution_context& context);

  const std::shared_ptr<TaskSet>& tasks() const { return tasks_; }

 private:
  void shutdown() override;

  std::shared_ptr<TaskSet> tasks_;
};

}  // namespace tandor::async::detail
