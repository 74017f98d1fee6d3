#pragma once
// The process's async runtime: one io_context run by a fixed set of worker threads, and a separate
// pool for calls that block. A command builds one and blocks its main thread in block_on().

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/async/task.hpp"
#include "common/error.hpp"

namespace tandor::async {

class Runtime;

namespace detail {

// Starts a named thread running `body`; throws std::system_error when it cannot.
using ThreadStarter = std::function<std::thread(const std::string& name, std::function<void()> body)>;

// Nothing: a worker wakes for every event. A turn: a worker woken again within a turn of its last
// wake sleeps turns out and then serves all that arrived meanwhile, until a turn brings nothing.
// A busy server then wakes once a turn rather than once an event, and what a turn brings for one
// connection can go out in one write; an event waits at most a turn longer.
using BusyTurn = std::optional<std::chrono::microseconds>;

Result<Runtime> build_async_runtime(std::size_t workers, const ThreadStarter& start_thread, BusyTurn busy_turn = {});

template <class T>
boost::asio::awaitable<void> fulfil(boost::asio::awaitable<T> main, std::shared_ptr<std::promise<T>> done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(main);
      done->set_value();
    } else {
      done->set_value(co_await std::move(main));
    }
  } catch (...) {
    done->set_exception(std::current_exception());
  }
}

// Runs `fn` on the blocking pool and completes the waiting coroutine on its own executor.
struct RunBlocking {
  boost::asio::thread_pool::executor_type pool;

  template <class Handler, class F>
  void operator()(Handler handler, F fn) const {
    using R = std::invoke_result_t<F&>;
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    boost::asio::post(pool,
                      [handler = std::move(handler), work = std::move(work), fn = std::move(fn)]() mutable {
                        std::exception_ptr error;
                        std::optional<std::conditional_t<std::is_void_v<R>, int, R>> result;
                        try {
                          if constexpr (std::is_void_v<R>) {
                            fn();
                          } else {
                            result.emplace(fn());
                          }
                        } catch (...) {
                          error = std::current_exception();
                        }
                        auto executor = work.get_executor();
                        boost::asio::post(executor, [handler = std::move(handler), work = std::move(work),
                                                     error, result = std::move(result)]() mutable {
                          if constexpr (std::is_void_v<R>) {
                            std::move(handler)(error);
                          } else {
                            std::move(handler)(error, std::move(result));
                          }
                        });
                      });
  }
};

}  // namespace detail

class Runtime {
 public:
  using Executor = boost::asio::io_context::executor_type;

  Runtime(Runtime&&) noexcept;
  Runtime& operator=(Runtime&&) noexcept;
  ~Runtime();

  Executor executor() const;
  std::size_t worker_count() const;

  // Runs `main` as a task and blocks the calling thread until it completes. An exception escaping
  // `main` is rethrown here. Never call it from one of the runtime's own threads.
  template <class T>
  T block_on(boost::asio::awaitable<T> main) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    spawn(executor(), detail::fulfil(std::move(main), std::move(done)));
    return result.get();
  }

  // Runs `fn` on the blocking pool. Not cancellable: the caller resumes when `fn` returns.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F fn) {
    using R = std::invoke_result_t<F&>;
    detail::RunBlocking run{blocking_executor()};
    if constexpr (std::is_void_v<R>) {
      auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
          run, boost::asio::use_awaitable, std::move(fn));
      co_await std::move(op);
    } else {
      auto op = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                            void(std::exception_ptr, std::optional<R>)>(
          run, boost::asio::use_awaitable, std::move(fn));
      std::optional<R> result = co_await std::move(op);
      co_return std::move(*result);
    }
  }

  // Cancels every task still running (each ends at its next wait), gives them a moment to unwind,
  // then stops and joins all threads. Blocking functions still running are waited for. Never call
  // it from one of the runtime's own threads. The destructor does this too.
  void shutdown();

 private:
  friend Result<Runtime> detail::build_async_runtime(std::size_t, const detail::ThreadStarter&, detail::BusyTurn);
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);

  boost::asio::thread_pool::executor_type blocking_executor() const;

  std::unique_ptr<Impl> impl_;
};

// Work that a busy worker takes itself once a turn, ahead of the handlers that came meanwhile:
// events a server gathers in a readiness set of its own. Through the reactor, that set would wake
// the worker and be re-armed with a system call every time it is taken; a source is waited for
// there only when a worker goes idle.
class TurnSource {
 public:
  virtual ~TurnSource() = default;
  // One turn's work, run as a handler of the context, possibly on several workers at once; true
  // when there was some.
  virtual bool take_turn() = 0;
  // A worker is about to wait in the reactor: from now on the source's readiness must wake one.
  virtual void before_idle() = 0;
};

// Serves `source` (held weakly) in every turn of `context`'s workers. False when the context does
// not serve in turns: the source then waits in the reactor for every event itself.
bool add_turn_source(boost::asio::io_context& context, std::weak_ptr<TurnSource> source);

// Workers when none are asked for. The engine's and the relay's async work is short pieces of I/O
// handling; past a few threads, each further one only adds wake-ups and hand-overs through the
// context's one queue (bench/relay_load: 15 workers cost the relay some 40 % more CPU per message
// than 4).
inline constexpr std::size_t kDefaultWorkers = 4;

// `workers` 0 means kDefaultWorkers, or one per hardware thread when there are fewer. Fails only
// when the runtime's threads cannot start.
Result<Runtime> build_async_runtime(std::size_t workers = 0);

// The same with workers that serve in turns of `busy_turn` while they are busy (see BusyTurn); for
// a server whose events are many small pieces of work.
Result<Runtime> build_busy_async_runtime(std::size_t workers, std::chrono::microseconds busy_turn);

}  // namespace tandor::async
