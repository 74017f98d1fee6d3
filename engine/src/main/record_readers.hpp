#pragma once
// The typed records, read field by field from the matches of their subcommand.

#include <string_view>

#include "common/error.hpp"
#include "engine/src/commands/command_records.hpp"
#include "engine/src/main/arg_matches.hpp"

namespace tandor::engine {

Result<QualityArgs> read_quality_args(const ArgMatches& matches);

// The record of the subcommand named `subcommand`, read field by field from its matches.
Result<EngineCommand> read_engine_command(std::string_view subcommand, const ArgMatches& matches);

}  // namespace tandor::engine
