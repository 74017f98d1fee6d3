/*
 * Builds a runtime, drives one command's future on it and hands back the future's result; if the
 * runtime cannot be built, the future is never made.
 */
#include "engine/src/commands/async_runner.hpp"

#include "common/async/runtime.hpp"

namespace tandor::engine {

Status run_async_command(const CommandFuture& make_future, std::size_t workers,
                         std::optional<std::chrono::microseconds> busy_turn) {
  auto runtime = busy_turn ? async::build_busy_async_runtime(workers, *busy_turn) : async::build_async_runtime(workers);
  if (!runtime) return fail(runtime.error());
  Status result = runtime->block_on(make_future(*runtime));
  runtime->shutdown();
  return result;
}

}  // namespace tandor::engine
