#pragma once
// The media program's dispatch: every subcommand, the media ones with GStreamer.

#include "common/error.hpp"
#include "engine/src/commands/command_records.hpp"

namespace tandor::engine {

// Runs one subcommand to its end. `repair-network` ends the process from inside its arm.
Status dispatch_command(const EngineCommand& command);

}  // namespace tandor::engine
