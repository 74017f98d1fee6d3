/*
 * Runs the local checks, then awaits the network checks, which also take the local runtime result,
 * and joins both sets into one report that it writes before finishing.
 */
#include "engine/src/troubleshoot/troubleshoot_command.hpp"

#include <algorithm>
#include <functional>

#include "engine/src/firewall/firewall_inspection.hpp"
#include "engine/src/network_diagnostics/network_checks.hpp"
#include "engine/src/troubleshoot/local_checks.hpp"

namespace tandor::engine::troubleshoot {

boost::asio::awaitable<Status> run_troubleshoot(async::Runtime& runtime, std::string server) {
  LocalChecks local = run_local_checks(gstreamer_probes());
  std::function<firewall::FirewallVerdict()> inspect = [] { return firewall::inspect_firewall(); };
  auto network =
      co_await network_diagnostics::run_network_checks(runtime, std::move(server), local.runtime_ok, std::move(inspect));
  TroubleshootReport report;
  std::copy(local.checks.begin(), local.checks.end(), report.checks.begin());
  // The network results start at slot 5, right behind the local ones; with four of them the nine
  // slots of the report are filled.
  std::copy(network.begin(), network.end(), report.checks.begin() + local.checks.size());
  write_troubleshoot_report(report);
  co_return Status{};
}

}  // namespace tandor::engine::troubleshoot
