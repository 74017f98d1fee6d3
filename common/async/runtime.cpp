#include "common/async/runtime.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <system_error>
#include <vector>

namespace tandor::async {

namespace {

// Long enough for cancelled tasks to unwind; a task that ignores cancellation is cut off after it.
constexpr auto kShutdownGrace = std::chrono::seconds(2);
constexpr std::size_t kMinBlockingThreads = 2;

// Serves `context` until it stops, in turns while busy when given one.
void serve(boost::asio::io_context& context, const detail::BusyTurn& turn) {
  if (!turn) {
    context.run();
    return;
  }
  auto last_wake = std::chrono::steady_clock::time_point{};
  for (;;) {
    if (context.run_one() == 0) return;
    context.poll();
    const auto now = std::chrono::steady_clock::now();
    bool busy = now - last_wake < *turn;
    last_wake = now;
    while (busy) {
      std::this_thread::sleep_for(*turn);
      busy = context.poll() > 0;
    }
  }
}

std::thread start_named_thread(const std::string& name, std::function<void()> body) {
  return std::thread([name, body = std::move(body)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    body();
  });
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(std::size_t workers)
      : context(static_cast<int>(workers)), work(boost::asio::make_work_guard(context)) {}

  void stop_threads() {
    work.reset();
    context.stop();
    for (auto& t : workers) t.join();
    workers.clear();
    blocking.stop();
    for (auto& t : blocking_threads) t.join();
    blocking_threads.clear();
  }

  boost::asio::io_context context;
  boost::asio::executor_work_guard<Executor> work;
  // Declared after the context so it is destroyed first: destroying the jobs it never ran may
  // still post to the context.
  boost::asio::thread_pool blocking{0};
  std::vector<std::thread> workers;
  std::vector<std::thread> blocking_threads;
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Runtime::Runtime(Runtime&&) noexcept = default;

Runtime& Runtime::operator=(Runtime&& other) noexcept {
  if (this != &other) {
    shutdown();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Runtime::~Runtime() { shutdown(); }

Runtime::Executor Runtime::executor() const { return impl_->context.get_executor(); }

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }

boost::asio::thread_pool::executor_type Runtime::blocking_executor() const {
  return impl_->blocking.get_executor();
}

void Runtime::shutdown() {
  if (!impl_) return;
  const auto& tasks = boost::asio::use_service<detail::TaskRegistry>(impl_->context).tasks();
  tasks->abort_all();
  tasks->wait_idle_until(std::chrono::steady_clock::now() + kShutdownGrace);
  impl_->stop_threads();
  impl_.reset();
}

namespace detail {

Result<Runtime> build_async_runtime(std::size_t workers, const ThreadStarter& start_thread, BusyTurn busy_turn) {
  if (workers == 0) workers = std::min<std::size_t>(kDefaultWorkers, std::max(1u, std::thread::hardware_concurrency()));
  const std::size_t blocking = std::max(workers, kMinBlockingThreads);
  std::unique_ptr<Runtime::Impl> impl;
  try {
    impl = std::make_unique<Runtime::Impl>(workers);
  } catch (const boost::system::system_error& e) {
    return fail(system_error("could not start async runtime", e.code().value()));
  }
  try {
    for (std::size_t i = 0; i < workers; ++i) {
      impl->workers.push_back(
          start_thread(fmt::format("async-wk-{}", i), [context = &impl->context, busy_turn] { serve(*context, busy_turn); }));
    }
    for (std::size_t i = 0; i < blocking; ++i) {
      impl->blocking_threads.push_back(
          start_thread(fmt::format("async-blk-{}", i), [pool = &impl->blocking] { pool->attach(); }));
    }
  } catch (const std::system_error& e) {
    impl->stop_threads();
    return fail(system_error("could not start async runtime", e.code().value()));
  }
  return Runtime(std::move(impl));
}

}  // namespace detail

Result<Runtime> build_async_runtime(std::size_t workers) {
  return detail::build_async_runtime(workers, start_named_thread);
}

Result<Runtime> build_busy_async_runtime(std::size_t workers, std::chrono::microseconds busy_turn) {
  return detail::build_async_runtime(workers, start_named_thread, busy_turn);
}

}  // namespace tandor::async
