// `tandor`: parses the command line, runs `logout` here and hands any other command to the
// program beside it that runs it, before anything of the command is set up.
#include "common/sigpipe.hpp"
#include "engine/src/main/entry.hpp"
#include "engine/src/main/logout_command.hpp"
#include "engine/src/main/program_handover.hpp"

int main(int argc, char** argv) {
  using namespace tandor::engine;
  tandor::ignore_sigpipe();
  const Cli cli = parse_cli(argc, argv);
  if (auto program = program_for(cli.command)) return run_in_sibling_program(*program, argv);
  return run_engine_command(cli, [](const EngineCommand&) { return run_logout_command(); });
}
