#pragma once
// The second half of `troubleshoot`: the relay's WebSocket, the STUN server, ICE gathering and
// the firewall, checked together. None of them joins a room, signs in or reaches another user.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "common/async/runtime.hpp"
#include "engine/src/firewall/firewall_verdict.hpp"
#include "engine/src/troubleshoot/troubleshoot_report.hpp"

namespace tandor::engine::network_diagnostics {

inline constexpr std::string_view kInspectionFailed = "Connection settings could not be inspected.";

// The four results in the order signalling, stun, ice, firewall, whatever the order they end in.
// `inspect` is the blocking firewall inspection, run on the blocking pool.
boost::asio::awaitable<std::array<troubleshoot::TroubleshootCheck, 4>> run_network_checks(
    async::Runtime& runtime, std::string server, bool runtime_ok, std::function<firewall::FirewallVerdict()> inspect);

// One firewall verdict as the check reports it.
troubleshoot::TroubleshootCheck firewall_check_from(const firewall::FirewallVerdict& verdict);

}  // namespace tandor::engine::network_diagnostics
