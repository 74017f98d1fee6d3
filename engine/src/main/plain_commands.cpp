#include "engine/src/main/plain_commands.hpp"

#include <cstdlib>
#include <variant>

#include "common/output.hpp"
#include "engine/src/auth/browser_sign_in.hpp"
#include "engine/src/capture/list_command.hpp"
#include "engine/src/commands/async_runner.hpp"
#include "engine/src/firewall/repair_network.hpp"
#include "engine/src/main/logout_command.hpp"
#include "relay/src/server/relay_server.hpp"

namespace tandor::engine {

// The relay's async workers: one served a loaded relay with the least CPU and latency.
constexpr std::size_t kRelayWorkers = 1;
// While busy, the relay serves in turns of this length: the messages of a turn then share one
// wake-up, and a client's share of them one write (about a sixth less CPU per message in
// bench/relay_load), for at most this much more latency on a message that sets up a call.
constexpr auto kRelayBusyTurn = std::chrono::microseconds(500);

Status run_serve_command(const Serve& serve) {
  // The relay's lines come from its async workers: none may wait for a slow reader.
  if (auto background = output::write_lines_in_background(); !background) {
    output::err_line(background.error().full());
  }
  // Each forwarded message is a little work for one connection; a second worker only adds the
  // cost of waking it. Blocking work still goes to the runtime's blocking pool.
  return run_async_command(
      [&](async::Runtime& runtime) {
        return tandor::relay::server::run_relay_server(serve.addr, tandor::relay::runtime_blocking_runner(runtime));
      },
      kRelayWorkers, kRelayBusyTurn);
}

Status run_login_command(const Login& login) {
  return run_async_command([&](async::Runtime&) { return print_signed_in(login.server); });
}

void run_repair_network(const RepairNetwork& repair) {
  // No diagnostics context was built for it.
  std::exit(firewall::run_repair_network_command(repair.elevated, repair.requester, repair.requester_created));
}

Status dispatch_plain_command(const EngineCommand& command) {
  if (const auto* list = std::get_if<List>(&command)) return capture::run_list_command(list->json);
  if (const auto* serve = std::get_if<Serve>(&command)) return run_serve_command(*serve);
  if (const auto* login = std::get_if<Login>(&command)) return run_login_command(*login);
  if (std::holds_alternative<Logout>(command)) return run_logout_command();
  if (const auto* repair = std::get_if<RepairNetwork>(&command)) run_repair_network(*repair);
  return fail("this command runs in the media program");
}

}  // namespace tandor::engine
