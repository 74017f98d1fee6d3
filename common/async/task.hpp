#pragma once
// Tasks: a coroutine running concurrently on a strand of its own, with a handle to abort it and to
// await its outcome. Dropping the handle detaches the task.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/async/detail/task_registry.hpp"
#include "common/async/oneshot.hpp"
#include "common/error.hpp"

namespace tandor::async {

enum class JoinErrorKind {
  Aborted,  // abort() was requested, or the runtime shut down under the task
  Failed,   // the task threw
};

struct JoinError {
  JoinErrorKind kind;
  Error error;
};

template <class T>
using JoinResult = std::expected<T, JoinError>;

template <class T>
class JoinHandle;

namespace detail {
template <class Strand, class T>
JoinHandle<T> start_task(const Strand& strand, boost::asio::awaitable<T> body);
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;

  // Any thread. The wait the task is in ends with operation_aborted, and so does every later one;
  // a wait whose result was already on its way still delivers it.
  void abort() const {
    if (control_) control_->abort();
  }

  bool is_finished() const { return control_ && control_->finished(); }

  // The task's result, or why there is none. Gives the result once; cancelling the join (say by
  // with_timeout) leaves the task running and its result in place.
  boost::asio::awaitable<JoinResult<T>> join() {
    if (!control_ || joined_)
      co_return std::unexpected(JoinError{JoinErrorKind::Failed, Error("no task to join")});
    std::optional<JoinResult<T>> outcome = co_await outcome_.wait();
    joined_ = true;
    if (!outcome)
      co_return std::unexpected(JoinError{JoinErrorKind::Aborted, Error("task ended without a result")});
    co_return std::move(*outcome);
  }

 private:
  template <class Strand, class U>
  friend JoinHandle<U> detail::start_task(const Strand& strand, boost::asio::awaitable<U> body);

  JoinHandle(std::shared_ptr<detail::TaskControl> control, OneshotReceiver<JoinResult<T>> outcome)
      : control_(std::move(control)), outcome_(std::move(outcome)) {}

  std::shared_ptr<detail::TaskControl> control_;
  OneshotReceiver<JoinResult<T>> outcome_;
  bool joined_ = false;
};

namespace detail {

// Tasks get a strand on the underlying executor, never one nested in the spawning task's strand.
template <class Executor>
boost::asio::any_io_executor unstranded(const Executor& executor) {
  return executor;
}

template <class Inner>
boost::asio::any_io_executor unstranded(const boost::asio::strand<Inner>& executor) {
  return unstranded(executor.get_inner_executor());
}

inline boost::asio::any_io_executor unstranded(const boost::asio::any_io_executor& executor) {
  using IoStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using AnyStrand = boost::asio::strand<boost::asio::any_io_executor>;
  if (const auto* strand = executor.target<IoStrand>()) return strand->get_inner_executor();
  if (const auto* strand = executor.target<AnyStrand>()) return unstranded(strand->get_inner_executor());
  return executor;
}

inline JoinError failure(const std::exception_ptr& error, const TaskControl& control) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (control.abort_requested() || e.code() == boost::asio::error::operation_aborted) {
      return JoinError{JoinErrorKind::Aborted, Error("task aborted")};
    }
    return JoinError{JoinErrorKind::Failed, Error("task failed").caused_by(Error(e.what()))};
  } catch (const std::exception& e) {
    if (control.abort_requested()) return JoinError{JoinErrorKind::Aborted, Error("task aborted")};
    return JoinError{JoinErrorKind::Failed, Error("task failed").caused_by(Error(e.what()))};
  } catch (...) {
    if (control.abort_requested()) return JoinError{JoinErrorKind::Aborted, Error("task aborted")};
    return JoinError{JoinErrorKind::Failed, Error("task failed").caused_by(Error("unknown exception"))};
  }
}

template <class T>
boost::asio::awaitable<void> run_task(boost::asio::awaitable<T> body, OneshotSender<JoinResult<T>> outcome,
                                      std::shared_ptr<TaskControl> control) {
  std::optional<JoinResult<T>> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      result.emplace();
    } else {
      result.emplace(co_await std::move(body));
    }
  } catch (...) {
    result.emplace(std::unexpected(failure(std::current_exception(), *control)));
  }
  control->mark_finished();
  outcome.send(std::move(*result));
}

// The spawn's completion handler. A class of its own rather than bind_cancellation_slot: with no
// associated executor, Asio's forwarding handler in the task's signal holds no executor either,
// and the signal may then outlive the runtime inside a JoinHandle.
class TaskCompletion {
 public:
  using cancellation_slot_type = boost::asio::cancellation_slot;

  explicit TaskCompletion(std::shared_ptr<TaskControl> control) : control_(std::move(control)) {}
  TaskCompletion(TaskCompletion&&) noexcept = default;
  TaskCompletion& operator=(TaskCompletion&&) noexcept = default;
  // Also reached when a shutting-down runtime destroys the task without resuming it.
  ~TaskCompletion() {
    if (control_) control_->mark_finished();
  }

  cancellation_slot_type get_cancellation_slot() const noexcept { return control_->slot(); }
  void operator()(const std::exception_ptr&) { control_->completed(); }

 private:
  std::shared_ptr<TaskControl> control_;
};

}  // namespace detail

namespace detail {

template <class Strand, class T>
JoinHandle<T> start_task(const Strand& strand, boost::asio::awaitable<T> body) {
  auto& context = boost::asio::query(unstranded(strand), boost::asio::execution::context);
  auto& registry = boost::asio::use_service<TaskRegistry>(context);
  auto control = std::make_shared<TaskControl>(strand, registry.tasks());
  registry.tasks()->add(control);
  auto [sender, receiver] = make_oneshot<JoinResult<T>>();
  boost::asio::co_spawn(strand, run_task(std::move(body), std::move(sender), control), TaskCompletion(control));
  // Only now can an emit reach the coroutine.
  if (registry.tasks()->aborting()) control->abort();
  return JoinHandle<T>(std::move(control), std::move(receiver));
}

}  // namespace detail

// A strand of its own on `executor`'s workers. A strand made directly from a task's executor would
// nest in that task's strand and serialise with everything else on it.
template <class Executor>
boost::asio::strand<boost::asio::any_io_executor> new_strand(const Executor& executor) {
  return boost::asio::make_strand(detail::unstranded(executor));
}

// Starts `body` on a new strand of `executor`'s context.
template <class Executor, class T>
JoinHandle<T> spawn(const Executor& executor, boost::asio::awaitable<T> body) {
  return detail::start_task(new_strand(executor), std::move(body));
}

}  // namespace tandor::async
