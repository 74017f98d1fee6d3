#include "engine/src/host/teardown_worker.hpp"

#include <cstdlib>
#include <exception>
#include <system_error>

#include "common/output.hpp"
#include "common/thread_name.hpp"

namespace tandor::engine::host {
namespace {

struct JobRunner {
  GstElement* pipeline;

  void operator()(RemoveViewer& job) const { remove_viewer_branch(pipeline, std::move(job.viewer)); }
  void operator()(DrainQueue& job) const {
    try {
      job.done->set_value();
    } catch (const std::future_error&) {
      // The waiter has gone; nothing to tell.
    }
  }
};

void run_viewer_teardown_worker(std::shared_ptr<TeardownQueue> queue, GstPtr<GstElement> pipeline) {
  set_current_thread_name("viewer-teardown");
  while (auto job = queue->pop()) {
    try {
      std::visit(JobRunner{pipeline.get()}, *job);
    } catch (...) {
      output::err_line("[host] viewer teardown panicked");
      std::abort();
    }
  }
}

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs `step` on the blocking pool; a step that throws becomes "{failed}: {what it threw}".
template <class Step>
boost::asio::awaitable<Status> blocking_step(async::Runtime& runtime, Step step, std::string failed) {
  std::exception_ptr failure;
  try {
    co_await runtime.spawn_blocking(std::move(step));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return fail(failed + ": " + exception_text(failure));
  co_return Status{};
}

}  // namespace

Result<ViewerTeardownWorker> spawn_viewer_teardown_worker(GstElement* pipeline) {
  ViewerTeardownWorker worker;
  worker.pipeline = share(pipeline);
  worker.queue = std::make_shared<TeardownQueue>(1);
  try {
    worker.thread = std::thread(run_viewer_teardown_worker, worker.queue, share(pipeline));
  } catch (const std::system_error& e) {
    return fail(system_error("failed to spawn viewer teardown worker", e.code().value()));
  }
  return worker;
}

boost::asio::awaitable<Status> await_viewer_teardown(async::Runtime& runtime, HostViewer viewer,
                                                     ViewerTeardownWorker& worker) {
  if (!worker.queue) std::abort();  // the queue exists for the handle's whole life
  auto queue = worker.queue;
  auto job = std::make_shared<std::optional<TeardownJob>>(RemoveViewer{std::move(viewer)});
  auto enqueue = [queue, job] { *job = queue->push(std::move(**job)); };
  co_await runtime.spawn_blocking(std::move(enqueue));
  if (!job->has_value()) co_return Status{};
  // The worker has ended: remove the viewer here rather than leave its branch in the pipeline.
  auto pipeline = share(worker.pipeline.get());
  auto fallback = [job, pipeline = std::move(pipeline)]() mutable {
    remove_viewer_branch(pipeline.get(), std::move(std::get<RemoveViewer>(**job).viewer));
  };
  std::string failed = "fallback viewer teardown task failed";
  co_return co_await blocking_step(runtime, std::move(fallback), std::move(failed));
}

boost::asio::awaitable<Status> wait_for_teardown_drain(async::Runtime& runtime, ViewerTeardownWorker& worker,
                                                       std::size_t viewers_left) {
  if (viewers_left != 0) co_return Status{};
  if (!worker.queue) std::abort();
  auto done = std::make_shared<std::promise<void>>();
  auto drained = done->get_future().share();
  auto queue = worker.queue;
  // The job owns the promise from here on: a worker that drops the job unanswered breaks it,
  // which is what tells this wait to stop.
  auto drain = [queue, done = std::move(done), drained]() mutable -> bool {
    if (queue->push(DrainQueue{std::move(done)})) return false;
    try {
      drained.get();
      return true;
    } catch (const std::future_error&) {
      return false;  // the worker dropped the job without completing it
    }
  };
  bool completed = co_await runtime.spawn_blocking(std::move(drain));
  if (!completed) co_return fail("viewer teardown stopped before draining queued removals");
  co_return Status{};
}

boost::asio::awaitable<Status> join_teardown_worker(async::Runtime& runtime, ViewerTeardownWorker& worker) {
  if (worker.queue) worker.queue->close();
  worker.queue.reset();
  if (!worker.thread.joinable()) co_return Status{};
  auto thread = std::make_shared<std::thread>(std::move(worker.thread));
  auto join = [thread] { thread->join(); };
  std::string failed = "viewer teardown join task failed";
  co_return co_await blocking_step(runtime, std::move(join), std::move(failed));
}

}  // namespace tandor::engine::host
