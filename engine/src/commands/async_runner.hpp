#pragma once
// The networked subcommands each run on one multi-threaded async runtime, built for the
// command and shut down before its result is reported.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <functional>

#include "common/async/runtime.hpp"
#include "common/error.hpp"

namespace tandor::engine {

// Given the runtime the command runs on, for work that must go to its blocking pool.
using CommandFuture = std::function<boost::asio::awaitable<Status>(async::Runtime&)>;

// Builds the runtime (`workers` 0: the toolkit's default; with `busy_turn`, serving in turns while
// busy), blocks this thread on the command's future, drops the future, shuts the runtime down,
// then returns the future's result.
Status run_async_command(const CommandFuture& make_future, std::size_t workers = 0,
                         std::optional<std::chrono::microseconds> busy_turn = std::nullopt);

}  // namespace tandor::engine
