#pragma once
// The subcommands that need no media, graphics or sound. The plain program runs them; the media
// program runs them too, through the same bodies.

#include "common/error.hpp"
#include "engine/src/commands/command_records.hpp"

namespace tandor::engine {

// `serve`: the relay on one async runtime until it stops.
Status run_serve_command(const Serve& serve);

// `login`: the browser sign-in through the relay.
Status run_login_command(const Login& login);

// `repair-network`: ends the process with its own code and prints nothing.
[[noreturn]] void run_repair_network(const RepairNetwork& repair);

// The plain program's dispatch: `list`, `serve`, `login`, `logout` and `repair-network`; any other
// subcommand fails, as it needs the media program.
Status dispatch_plain_command(const EngineCommand& command);

}  // namespace tandor::engine
