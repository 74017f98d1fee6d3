/*
 * Runs one networked subcommand to completion on its own runtime, blocking the calling thread; a
 * failed runtime build returns its error.
 */
#include "engine/src/main/async_runner.hpp"

#include "common/async/runtime.hpp"

namespace tandor::engine {

Status run_async_command(const CommandFuture& make_future) {
  auto runtime = async::build_async_runtime();
  if (!runtime) return fail(runtime.error());
  Status result = runtime->block_on(make_future(*runtime));
  runtime->shutdown();
  return result;
}

}  // namespace tandor::engine
