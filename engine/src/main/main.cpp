// The media program: every subcommand; `tandor` hands it those that need media, graphics or sound.
#include "common/sigpipe.hpp"
#include "engine/src/main/dispatch.hpp"
#include "engine/src/main/entry.hpp"

int main(int argc, char** argv) {
  tandor::ignore_sigpipe();
  return tandor::engine::run_engine_command(tandor::engine::parse_cli(argc, argv), tandor::engine::dispatch_command);
}
