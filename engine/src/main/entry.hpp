#pragma once
// The spine of the `tandor` program: parse, install the diagnostics context, dispatch one
// subcommand, close the log, and turn the outcome into an exit code.

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "engine/src/main/argv_matcher.hpp"
#include "engine/src/media_diagnostics/writer/writer.hpp"

namespace tandor::engine {

// Exit codes besides those of the parser (0 for help, 2 for usage errors).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

using Dispatcher = std::function<Status(const EngineCommand&)>;
using FatalReporter = std::function<void(const Error&)>;

// What the program does with its parsed command line: installs the diagnostics context, runs the
// command through `dispatch` and turns the outcome into the exit code.
int run_engine_command(const Cli& cli, const Dispatcher& dispatch);

// The same once the context is built, with the error report passed in so the order of closing
// the log and reporting can be tested.
int run_parsed_command(const Cli& cli, std::shared_ptr<MediaDiagnosticsContext> context,
                       const Dispatcher& dispatch, const FatalReporter& report);

// "Error: " and the whole chain joined by ": ", each CR and LF turned into one blank.
std::string format_fatal_error(const Error& error);

// Writes that line to stderr as one write under the output lock. False when the write failed.
bool report_fatal_error(const Error& error);

}  // namespace tandor::engine
