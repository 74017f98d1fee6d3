#include "common/async/runtime.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <boost/system/system_error.hpp>
#include <system_error>
#include <vector>

namespace tandor::async {

namespace {

// Long enough for cancelled tasks to unwind; a task that ignores cancellation is cut off after it.
constexpr auto kShutdownGrace = std::chrono::seconds(2);
constexpr std::size_t kMinBlockingThreads = 2;

}  // namespace

namespace detail {

// The turn sources of a context whose workers serve in turns.
class TurnSources : public boost::asio::execution_context::service {
 public:
  using key_type = TurnSources;
  static inline boost::asio::execution_context::id id;

  explicit TurnSources(boost::asio::execution_context& context) : service(context) {}

  // Set before the workers start.
  void serve_in_turns() { in_turns_ = true; }
  bool in_turns() const { return in_turns_; }

  void add(std::weak_ptr<TurnSource> source) {
    std::lock_guard lock(mutex_);
    sources_.push_back(std::move(source));
  }

  bool take_turn() {
    bool worked = false;
    for (const auto& source : live()) worked = source->take_turn() || worked;
    return worked;
  }

  void before_idle() {
    for (const auto& source : live()) source->before_idle();
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mutex_);
    sources_.clear();
  }

  std::vector<std::shared_ptr<TurnSource>> live() {
    std::vector<std::shared_ptr<TurnSource>> live;
    std::lock_guard lock(mutex_);
    std::erase_if(sources_, [&](const std::weak_ptr<TurnSource>& source) {
      auto held = source.lock();
      if (!held) return true;
      live.push_back(std::move(held));
      return false;
    });
    return live;
  }

  bool in_turns_ = false;
  std::mutex mutex_;
  std::vector<std::weak_ptr<TurnSource>> sources_;
};

}  // namespace detail

namespace {

// Serves `context` until it stops, in turns while busy when given one. Each turn first takes the
// turn sources, in a handler of the context so that what they hand to strands runs at once.
void serve(boost::asio::io_context& context, const detail::BusyTurn& turn) {
  if (!turn) {
    context.run();
    return;
  }
  auto& sources = boost::asio::use_service<detail::TurnSources>(context);
  auto last_wake = std::chrono::steady_clock::time_point{};
  for (;;) {
    sources.before_idle();
    if (context.run_one() == 0) return;
    context.poll();
    const auto now = std::chrono::steady_clock::now();
    bool busy = now - last_wake < *turn;
    last_wake = now;
    // Turns are counted from when each began, so the work of one does not lengthen the next.
    auto turn_began = now;
    while (busy) {
      std::this_thread::sleep_until(turn_began + *turn);
      turn_began = std::chrono::steady_clock::now();
      // Shared, since another worker may be the one that runs the turn.
      auto worked = std::make_shared<std::atomic<bool>>(false);
      boost::asio::post(context, [&sources, worked] { *worked = sources.take_turn(); });
      // The turn's own handler does not count as work.
      busy = context.poll() > 1 || *worked;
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
  if (busy_turn) boost::asio::use_service<TurnSources>(impl->context).serve_in_turns();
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

bool add_turn_source(boost::asio::io_context& context, std::weak_ptr<TurnSource> source) {
  auto& sources = boost::asio::use_service<detail::TurnSources>(context);
  if (!sources.in_turns()) return false;
  sources.add(std::move(source));
  return true;
}

Result<Runtime> build_async_runtime(std::size_t workers) {
  return detail::build_async_runtime(workers, start_named_thread);
}

Result<Runtime> build_busy_async_runtime(std::size_t workers, std::chrono::microseconds busy_turn) {
  return detail::build_async_runtime(workers, start_named_thread, busy_turn);
}

}  // namespace tandor::async
