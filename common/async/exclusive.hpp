#pragma once
// One value that short sections of code use one at a time, in the order they asked. A section
// must not wait for anything. A caller that finds the value free runs its section at once; while
// one runs, later callers queue theirs and the running side serves the queue, so a waiting caller
// never needs to be woken just to take its turn. (Handing a lock from coroutine to coroutine costs
// a thread wake-up per hand-over, and under load the waiters convoy behind those wake-ups.)

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/async/detail/wait_queue.hpp"
#include "common/async/task.hpp"

namespace tandor::async {

template <class T>
class Exclusive {
 public:
  template <class... Args>
  explicit Exclusive(Args&&... args) : state_(std::make_shared<State>(std::forward<Args>(args)...)) {}

  // Runs `section(value)` alone, after every section asked for before it, and gives its result.
  template <class Section>
  boost::asio::awaitable<std::invoke_result_t<Section&, T&>> run(Section section) {
    using Result = std::invoke_result_t<Section&, T&>;
    auto state = state_;
    auto executor = co_await boost::asio::this_coro::executor;
    if (state->try_claim()) {
      Finish finish(state, executor);
      co_return section(state->value);
    }
    std::optional<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>> result;
    std::exception_ptr failure;
    Job job;
    job.section = [&](T& value) {
      try {
        if constexpr (std::is_void_v<Result>) {
          section(value);
          result.emplace();
        } else {
          result.emplace(section(value));
        }
      } catch (...) {
        failure = std::current_exception();
      }
    };
    auto start = [&state, &job, executor](detail::Pending<std::monostate> pending) {
      job.done = std::move(pending);
      state->enqueue(std::move(job), executor);
    };
    co_await detail::suspend<std::monostate>(std::move(start));
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*result);
  }

  // Runs `section(value)` at once when the value is free, on the caller's thread, and gives its
  // result; nothing, and `section` not run, when another section runs or waits. Sections queued
  // meanwhile are then served on `executor`.
  template <class Section, class Executor>
  auto try_run(Section& section, const Executor& executor)
      -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<Section&, T&>>, std::monostate,
                                          std::invoke_result_t<Section&, T&>>> {
    if (!state_->try_claim()) return std::nullopt;
    // The executor is only made into a type-erased one when a queue formed meanwhile.
    struct Release {
      State& state;
      const Executor& executor;
      ~Release() { state.release(executor); }
    } release{*state_, executor};
    if constexpr (std::is_void_v<std::invoke_result_t<Section&, T&>>) {
      section(state_->value);
      return std::monostate{};
    } else {
      return section(state_->value);
    }
  }

  // How many sections wait for their turn.
  std::size_t queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

 private:
  struct Job {
    std::move_only_function<void(T&)> section;
    detail::Pending<std::monostate> done;
  };

  // Sections served per turn on a worker, so one busy value cannot hold a worker indefinitely.
  static constexpr std::size_t kBatch = 64;

  struct State : std::enable_shared_from_this<State> {
    template <class... Args>
    explicit State(Args&&... args) : value(std::forward<Args>(args)...) {}

    bool try_claim() {
      std::lock_guard lock(mutex);
      if (busy) return false;
      busy = true;
      return true;
    }

    void enqueue(Job job, const boost::asio::any_io_executor& executor) {
      bool start_serving = false;
      {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(job));
        start_serving = !busy;
        busy = true;
      }
      if (start_serving) serve_later(executor);
    }

    // The running side is done: free the value, or hand the queue to a turn of its own.
    template <class Executor>
    void release(const Executor& executor) {
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
          busy = false;
          return;
        }
      }
      serve_later(boost::asio::any_io_executor(executor));
    }

    void serve_later(const boost::asio::any_io_executor& executor) {
      boost::asio::post(detail::unstranded(executor), Turn{this->shared_from_this(), executor});
    }

    std::optional<Job> next() {
      std::lock_guard lock(mutex);
      if (queue.empty()) return std::nullopt;
      Job job = std::move(queue.front());
      queue.pop_front();
      return job;
    }

    std::mutex mutex;
    bool busy = false;
    std::deque<Job> queue;
    T value;
  };

  // Serves up to kBatch queued sections. Destroyed unrun (its context shutting down), it drops
  // the queue so no waiter outlives that context.
  struct Turn {
    std::shared_ptr<State> state;
    boost::asio::any_io_executor executor;
    bool ran = false;

    Turn(std::shared_ptr<State> s, boost::asio::any_io_executor e) : state(std::move(s)), executor(std::move(e)) {}
    Turn(Turn&& other) noexcept
        : state(std::move(other.state)), executor(std::move(other.executor)), ran(std::exchange(other.ran, true)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (ran || !state) return;
      std::deque<Job> dropped;
      std::lock_guard lock(state->mutex);
      dropped.swap(state->queue);
      state->busy = false;
    }

    void operator()() {
      ran = true;
      for (std::size_t served = 0; served < kBatch; ++served) {
        auto job = state->next();
        if (!job) break;
        job->section(state->value);
        job->done.complete(std::monostate{});
      }
      state->release(executor);
    }
  };

  class Finish {
   public:
    Finish(std::shared_ptr<State> state, boost::asio::any_io_executor executor)
        : state_(std::move(state)), executor_(std::move(executor)) {}
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;
    ~Finish() { state_->release(executor_); }

   private:
    std::shared_ptr<State> state_;
    boost::asio::any_io_executor executor_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace tandor::async
