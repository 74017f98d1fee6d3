#pragma once
// The networked subcommands each run on one multi-threaded async runtime, built for the
// command and shut down before its result is reported.

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "common/error.hpp"

namespace tandor::engine {

using CommandFuture = std::function<boost::asio::awaitable<Status>()>;

// Builds the runtime, blocks this thread on the command's future, drops the future, shuts the
// runtime down, then returns the future's result.
Status run_async_command(const CommandFuture& make_future);

}  // namespace tandor::engine
