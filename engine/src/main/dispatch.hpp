#pragma once
// The media program's dispatch: every subcommand, the media ones with GStreamer.

#include "common/error.hpp"
#include "engine/src/main/option_values.hpp"

namespace tandor::engine {

// Runs one subcommand to its end. `repair-network` ends the process from inside its arm.
Status dispatch_command(const EngineCommand& command);

// gst_init_check, failing with GStreamer's own message.
Status init_gstreamer();

}  // namespace tandor::engine
