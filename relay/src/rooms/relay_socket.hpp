#pragma once
// The executor of one relay connection. Its reader, its writer and its signalling loop run on
// one strand: the socket is not safe to use from two threads at once. The strand is made on the
// io_context's own executor rather than a type-erased one: Asio copies a socket's executor for
// every operation, and only this small a strand is copied without an allocation.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "common/async/task.hpp"

namespace tandor::relay {

using ConnectionStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

// The io_context that runs `executor` (the async runtime is one).
template <class Executor>
boost::asio::io_context& io_context_of(const Executor& executor) {
  auto& context = boost::asio::query(async::detail::unstranded(executor), boost::asio::execution::context);
  return static_cast<boost::asio::io_context&>(context);
}

// A strand of its own on the io_context that runs `executor`.
template <class Executor>
ConnectionStrand new_connection_strand(const Executor& executor) {
  return boost::asio::make_strand(io_context_of(executor).get_executor());
}

}  // namespace tandor::relay
