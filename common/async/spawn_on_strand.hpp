#pragma once
// A task on a strand the caller already has, for tasks that must share one I/O object (the
// reader and the writer of one WebSocket) and so must never run at the same moment.

#include "common/async/task.hpp"

namespace tandor::async {

template <class Inner, class T>
JoinHandle<T> spawn_on_strand(const boost::asio::strand<Inner>& strand, boost::asio::awaitable<T> body) {
  return detail::start_task(strand, std::move(body));
}

}  // namespace tandor::async
