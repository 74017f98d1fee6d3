/*
 * Builds the error naming an unbuilt subcommand; the coroutine form holds only a view, so the text
 * must outlive the await.
 */
#include "engine/src/main/pending_commands.hpp"

#include <fmt/format.h>

namespace tandor::engine {

Error not_built_yet(std::string_view subcommand) {
  return Error(fmt::format("the '{}' subcommand is not available in this build yet", subcommand));
}

boost::asio::awaitable<Status> pending_async_command(std::string_view subcommand) {
  co_return fail(not_built_yet(subcommand));
}

}  // namespace tandor::engine
