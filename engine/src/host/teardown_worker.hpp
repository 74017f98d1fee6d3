#pragma once
// Removes departed viewers from the running pipeline on a thread of its own, strictly in the
// order they were queued, so the session's task never waits for a branch to go idle.

#include <future>
#include <memory>
#include <thread>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/async/runtime.hpp"
#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/host/blocking_queue.hpp"
#include "engine/src/host/host_viewer.hpp"

namespace tandor::engine::host {

struct RemoveViewer {
  HostViewer viewer;
};
// Completed once every job queued before it is done.
struct DrainQueue {
  std::shared_ptr<std::promise<void>> done;
};
using TeardownJob = std::variant<RemoveViewer, DrainQueue>;
using TeardownQueue = BlockingQueue<TeardownJob>;

struct ViewerTeardownWorker {
  GstPtr<GstElement> pipeline{};
  std::shared_ptr<TeardownQueue> queue{};  // reset when the host lets the worker finish
  std::thread thread{};
};

Result<ViewerTeardownWorker> spawn_viewer_teardown_worker(GstElement* pipeline);

// Queues the removal (waiting for room while the worker is busy). When the worker has ended,
// the viewer is removed on a blocking task instead.
boost::asio::awaitable<Status> await_viewer_teardown(async::Runtime& runtime, HostViewer viewer,
                                                     ViewerTeardownWorker& worker);

// With no viewers left, waits until every queued removal is done; otherwise returns at once.
boost::asio::awaitable<Status> wait_for_teardown_drain(async::Runtime& runtime, ViewerTeardownWorker& worker,
                                                       std::size_t viewers_left);

// Closes the queue and joins the thread from a blocking task.
boost::asio::awaitable<Status> join_teardown_worker(async::Runtime& runtime, ViewerTeardownWorker& worker);

}  // namespace tandor::engine::host
