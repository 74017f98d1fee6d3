#include "engine/src/main/entry.hpp"

#include <exception>

#include "common/output.hpp"
#include "engine/src/main/media_diagnostics_context.hpp"

namespace tandor::engine {

std::string format_fatal_error(const Error& error) {
  std::string text = "Error: " + error.full();
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

bool report_fatal_error(const Error& error) { return output::err_line(format_fatal_error(error)); }

namespace {

// A command that throws ends as a failed one does, with its diagnostics closed first.
Status run_command(const Dispatcher& dispatch, const EngineCommand& command) {
  try {
    return dispatch(command);
  } catch (const std::exception& e) {
    return fail(Error("unexpected failure").caused_by(Error(e.what())));
  } catch (...) {
    return fail(Error("unexpected failure"));
  }
}

}  // namespace

int run_parsed_command(const Cli& cli, std::shared_ptr<MediaDiagnosticsContext> context,
                       const Dispatcher& dispatch, const FatalReporter& report) {
  Status result = run_command(dispatch, cli.command);
  // Every diagnostics line must be on disk before anything below can end the process.
  close_media_diagnostics(context);
  if (!result) {
    report(result.error());
    return kExitFailure;
  }
  return kExitSuccess;
}

int run_engine_command(const Cli& cli, const Dispatcher& dispatch) {
  // Taskbar identity and DPI awareness have no counterpart on Linux: nothing to set.
  std::shared_ptr<MediaDiagnosticsContext> context;
  if (!std::holds_alternative<RepairNetwork>(cli.command)) {
    context = build_media_diagnostics_context();
    if (context && !install_media_diagnostics(context)) context.reset();
  }
  return run_parsed_command(cli, std::move(context), dispatch, [](const Error& error) { report_fatal_error(error); });
}

}  // namespace tandor::engine
