#pragma once
// Subcommands whose bodies are not in this build yet. Each fails with a line naming itself.

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "common/error.hpp"

namespace tandor::engine {

Error not_built_yet(std::string_view subcommand);

// The same failure from inside the async runtime, for the networked subcommands.
boost::asio::awaitable<Status> pending_async_command(std::string_view subcommand);

}  // namespace tandor::engine
