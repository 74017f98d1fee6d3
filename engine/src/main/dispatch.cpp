#include "engine/src/main/dispatch.hpp"

#include <cstdlib>
#include <gst/gst.h>

#include "common/output.hpp"
#include "engine/src/auth/browser_sign_in.hpp"
#include "engine/src/auth/session_file.hpp"
#include "engine/src/capture/list_command.hpp"
#include "engine/src/encoder_characterization/characterization_worker.hpp"
#include "engine/src/encoder_characterization/characterize_command.hpp"
#include "engine/src/firewall/repair_network.hpp"
#include "engine/src/host/host_command.hpp"
#include "engine/src/loopback/loopback_command.hpp"
#include "engine/src/main/async_runner.hpp"
#include "engine/src/main/entry.hpp"
#include "engine/src/preview/preview_command.hpp"
#include "engine/src/record/record_command.hpp"
#include "engine/src/troubleshoot/troubleshoot_command.hpp"
#include "engine/src/viewer/watch/watch_session.hpp"
#include "relay/src/server/relay_server.hpp"

namespace tandor::engine {

// The relay's async workers: one served a loaded relay with the least CPU and latency.
constexpr std::size_t kRelayWorkers = 1;

namespace {

template <class... Arms>
struct Overloaded : Arms... {
  using Arms::operator()...;
};

[[noreturn]] void repair_network(const RepairNetwork& repair) {
  // Ends the process with its own code and prints nothing; no context was built for it.
  std::exit(firewall::run_repair_network_command(repair.elevated, repair.requester, repair.requester_created));
}

}  // namespace

Status init_gstreamer() {
  GError* error = nullptr;
  if (gst_init_check(nullptr, nullptr, &error)) return {};
  Error failure(error != nullptr ? error->message : "GStreamer could not be initialised");
  if (error != nullptr) g_error_free(error);
  return fail(std::move(failure));
}

Status run_logout_command() {
  if (auto removed = remove_session(); !removed) return removed;
  output::out_line("Signed out.");
  return {};
}

Status dispatch_command(const EngineCommand& command) {
  return std::visit(
      Overloaded{
          [](const List& list) { return capture::run_list_command(list.json); },
          [](const Record& record) { return run_record_command(record); },
          [](const Loopback& loopback) { return run_loopback_subcommand(loopback); },
          [](const CharacterizeBitrate& characterize) -> Status {
            if (auto ready = init_gstreamer(); !ready) return ready;
            return encoder_characterization::run_characterize_bitrate(characterize.encoder);
          },
          [](const CharacterizeBitrateWorker& worker) -> Status {
            if (auto ready = init_gstreamer(); !ready) return ready;
            return encoder_characterization::run_characterization_worker(worker.encoder);
          },
          [](const Serve& serve) {
            // The relay's lines come from its async workers: none may wait for a slow reader.
            if (auto background = output::write_lines_in_background(); !background) {
              output::err_line(background.error().full());
            }
            // Each forwarded message is a little work for one connection; a second worker only adds
            // the cost of waking it. Blocking work still goes to the runtime's blocking pool.
            return run_async_command(
                [&](async::Runtime& runtime) {
                  return tandor::signal::server::run_relay_server(serve.addr,
                                                                  signal::relay::runtime_blocking_runner(runtime));
                },
                kRelayWorkers);
          },
          [](const Host& host) { return host::run_host_subcommand(host); },
          [](const Login& login) { return run_async_command([&](async::Runtime&) { return print_signed_in(login.server); }); },
          [](const Logout&) { return run_logout_command(); },
          [](const Watch& watch) { return viewer::run_watch_subcommand(watch); },
          [](const Troubleshoot& troubleshoot) {
            // The runtime check starts GStreamer itself, so that a failure there is a result.
            return run_async_command([&](async::Runtime& runtime) {
              return troubleshoot::run_troubleshoot(runtime, troubleshoot.server);
            });
          },
          [](const RepairNetwork& repair) -> Status { repair_network(repair); },
          [](const Preview& preview) { return preview::run_preview_command(preview); },
      },
      command);
}

}  // namespace tandor::engine
