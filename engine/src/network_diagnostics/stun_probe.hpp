#pragma once
// The stun check: can this computer reach the configured STUN server over IPv4 UDP? One Binding
// Request per attempt, at most three, inside one overall deadline.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/async/runtime.hpp"
#include "engine/src/troubleshoot/troubleshoot_report.hpp"

namespace tandor::engine::network_diagnostics {

enum class StunProbeOutcome { Reachable, DnsTimedOut, DnsFailed, NoIpv4Address, SocketFailed, InvalidReplies, NoResponse };

struct StunProbeTiming {
  uint32_t attempts = 3;
  std::chrono::milliseconds reply_wait{900};
  std::chrono::milliseconds send_timeout{250};
  std::chrono::milliseconds overall_deadline{3000};  // from the end of the host lookup
  std::chrono::milliseconds lookup_limit{900};
};

// What the system resolver answered for a name: nothing on failure, else its IPv4 addresses in
// its order (possibly none).
using HostLookup = std::function<std::optional<std::vector<boost::asio::ip::address_v4>>(const std::string& host)>;

std::optional<std::vector<boost::asio::ip::address_v4>> system_host_lookup(const std::string& host);

// Never fails: every failure is an outcome. Names (not literals) go to `lookup` on the runtime's
// blocking pool.
boost::asio::awaitable<StunProbeOutcome> probe_stun(async::Runtime& runtime, std::string host, uint16_t port,
                                                    StunProbeTiming timing = {}, HostLookup lookup = system_host_lookup);

troubleshoot::TroubleshootCheck stun_check_from(StunProbeOutcome outcome);

// The whole check for the STUN server the engine's webrtcbins use (TANDOR_STUN_SERVER, or the
// built-in one): `setting` is that setting, an error when it is unusable, nothing when it says
// there is none.
boost::asio::awaitable<troubleshoot::TroubleshootCheck> run_stun_check(async::Runtime& runtime,
                                                                       Result<std::optional<std::string>> setting);

}  // namespace tandor::engine::network_diagnostics
