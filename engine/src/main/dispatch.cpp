/*
 * Routes one parsed command to the function that runs it and hands back that function's Status.
 * The command is a variant and the choice is made by its type: a command with a lambda of its own
 * goes there, and the rest fall through to the plain dispatcher.
 */
#include "engine/src/main/dispatch.hpp"

#include "engine/src/commands/async_runner.hpp"
#include "engine/src/encoder_characterization/characterization_worker.hpp"
#include "engine/src/encoder_characterization/characterize_command.hpp"
#include "engine/src/gst/gstreamer_init.hpp"
#include "engine/src/host/host_command.hpp"
#include "engine/src/loopback/loopback_command.hpp"
#include "engine/src/main/plain_commands.hpp"
#include "engine/src/preview/preview_command.hpp"
#include "engine/src/record/record_command.hpp"
#include "engine/src/troubleshoot/troubleshoot_command.hpp"
#include "engine/src/viewer/watch/watch_session.hpp"

namespace tandor::engine {
namespace {

// Merges the lambdas into one callable with all their call operators visible, so that std::visit
// can pick an arm by overload resolution.
template <class... Arms>
struct Overloaded : Arms... {
  using Arms::operator()...;
};

}  // namespace

Status dispatch_command(const EngineCommand& command) {
  // The const auto& arm is chosen only when no arm names the exact type, as for List or Logout,
  // and it passes on the whole variant rather than the alternative.
  return std::visit(
      Overloaded{
          [](const Record& record) { return run_record_command(record); },
          [](const Loopback& loopback) { return run_loopback_subcommand(loopback); },
          [](const CharacterizeBitrate& characterize) -> Status {
            // GStreamer has to be up before an encoder is tried; a failed start is returned and
            // nothing is characterized.
            if (auto ready = init_gstreamer(); !ready) return ready;
            return encoder_characterization::run_characterize_bitrate(characterize.encoder);
          },
          [](const CharacterizeBitrateWorker& worker) -> Status {
            if (auto ready = init_gstreamer(); !ready) return ready;
            return encoder_characterization::run_characterization_worker(worker.encoder);
          },
          [](const Host& host) { return host::run_host_subcommand(host); },
          [](const Watch& watch) { return viewer::run_watch_subcommand(watch); },
          [](const Troubleshoot& troubleshoot) {
            // The runtime check starts GStreamer itself, so that a failure there is a result.
            return run_async_command([&](async::Runtime& runtime) {
              return troubleshoot::run_troubleshoot(runtime, troubleshoot.server);
            });
          },
          [](const Preview& preview) { return preview::run_preview_command(preview); },
          [&command](const auto&) { return dispatch_plain_command(command); },
      },
      command);
}

}  // namespace tandor::engine
