// The plain program: the commands that need no media, graphics or sound.
#include "common/sigpipe.hpp"
#include "engine/src/main/entry.hpp"
#include "engine/src/main/plain_commands.hpp"

int main(int argc, char** argv) {
  tandor::ignore_sigpipe();
  return tandor::engine::run_engine_command(tandor::engine::parse_cli(argc, argv),
                                            tandor::engine::dispatch_plain_command);
}
