#pragma once
// The argv matcher: the whole command line into a typed command, the help asked for, or the
// usage error. Written here because the value syntax is stricter than any general parser's.

#include <string>
#include <variant>
#include <vector>

#include "engine/src/commands/command_records.hpp"
#include "engine/src/main/option_specs.hpp"

namespace tandor::engine {

struct Cli {
  EngineCommand command{};
};

struct HelpOutput {
  std::string text{};  // for standard output, exit status 0
};
struct UsageError {
  std::string text{};  // for standard error, exit status 2
};
using ParseOutcome = std::variant<Cli, HelpOutput, UsageError>;

// The whole command line, program path first. Never prints and never exits.
ParseOutcome parse_cli_args(const std::vector<std::string>& argv, const EnvLookup& env);

// The process's command line: returns the Cli, or prints help (exit 0) or the usage error
// (exit 2) and ends the process.
Cli parse_cli(int argc, char** argv);

}  // namespace tandor::engine
