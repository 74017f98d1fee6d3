#pragma once
// A task on a strand the caller already has, for tasks that must share one I/O object (the
// reader and the writer of one WebSocket) and so must never run at the same moment.

#include "common/async/task.hpp"

namespace tandor::async {

template <class Inner, class T>
JoinHandle<T> spawn_on_strand(const boost::asio::strand<Inner>& strand, boost::asio::awaitable<T> body) {
  auto base = detail::unstranded(strand);
  auto& context = boost::asio::query(base, boost::asio::execution::context);
  auto& registry = boost::asio::use_service<detail::TaskRegistry>(context);
  auto control = std::make_shared<detail::TaskControl>(strand, registry.tasks());
  registry.tasks()->add(control);
  auto [sender, receiver] = make_oneshot<JoinResult<T>>();
  boost::asio::co_spawn(strand, detail::run_task(std::move(body), std::move(sender), control),
                        detail::TaskCompletion(control));
  if (registry.tasks()->aborting()) control->abort();
  return JoinHandle<T>(std::move(control), std::move(receiver));
}

}  // namespace tandor::async
