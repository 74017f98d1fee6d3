/*
 * Runs the signalling, STUN, ICE and firewall checks side by side and turns each outcome into one
 * check. Every branch is a task of its own on the caller's executor, so the whole takes about as
 * long as the slowest branch. The blocking firewall inspection goes to the runtime's pool, since
 * on the executor it could hold up the other branches. Failures become results with a status and a
 * text, and a branch that yields nothing is replaced by a fallback.
 */
#include "engine/src/network_diagnostics/network_checks.hpp"

#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "engine/src/network_diagnostics/ice_probe.hpp"
#include "engine/src/network_diagnostics/stun_probe.hpp"
#include "engine/src/troubleshoot/local_checks.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "signal/src/client/signal_client.hpp"

namespace tandor::engine::network_diagnostics {
namespace {

using troubleshoot::CheckStatus;
using troubleshoot::TroubleshootCheck;
using troubleshoot::TroubleshootCheckId;
using namespace std::chrono_literals;

// Serves both as the cut-off and in the elapsed-time test below, so the two must keep using the
// same value.
constexpr auto kHandshakeLimit = 3s;
constexpr std::string_view kSignallingFailed =
    "Signalling WebSocket handshake failed. Check server URL, connection, DNS or VPN, then retry.";

// For checks that offer no repair; of the four, only the firewall check can set `repairable`.
TroubleshootCheck result(TroubleshootCheckId id, CheckStatus status, std::string_view detail) {
  return TroubleshootCheck{.id = id, .status = status, .detail = std::string(detail), .repairable = false};
}

// A web server in front of the relay that does not pass upgrades on is the usual cause, and the
// one the person can mend; the answer names the status and the relay's own reason.
std::string not_upgraded_detail(std::string_view answer) {
  return "The server answered " + std::string(answer) +
         " instead of upgrading the connection to a WebSocket; a proxy in front of the relay must pass WebSocket "
         "upgrades on.";
}

boost::asio::awaitable<TroubleshootCheck> signalling_check(std::string server) {
  constexpr auto id = TroubleshootCheckId::Signalling;
  const auto started = std::chrono::steady_clock::now();
  auto connected = co_await async::with_timeout(signal::client::connect_signal_client(server), kHandshakeLimit);
  // A handshake cut off by the limit may still come back, as a failure, before the cut takes hold.
  bool timed_out = !connected || (!*connected && std::chrono::steady_clock::now() - started >= kHandshakeLimit);
  // So a failure that comes back after 3.1 s is reported as a time-out, and one after 0.4 s by its
  // own cause. A connection that did succeed is kept, however late it arrives.
  if (timed_out) {
    co_return result(id, CheckStatus::Fail,
                     "Signalling WebSocket handshake timed out. Check connection, DNS or VPN, then retry.");
  }
  if (!*connected) {
    // An answer here means that a server was reached but declined the upgrade, so the detail
    // quotes it. Other errors get the general text.
    if (auto answer = signal::client::declined_upgrade_answer(connected->error())) {
      co_return result(id, CheckStatus::Fail, not_upgraded_detail(*answer));
    }
    co_return result(id, CheckStatus::Fail, kSignallingFailed);
  }
  // Nothing is sent: neither authentication nor a room request.
  co_await async::with_timeout(signal::client::close_signal_client(std::move(**connected)), 1s);
  // The close above gets one second and its outcome is ignored, so a slow goodbye cannot turn a
  // good handshake into a failure.
  co_return result(id, CheckStatus::Pass, "WebSocket handshake succeeded; room join and authentication were not tested.");
}

boost::asio::awaitable<TroubleshootCheck> stun_branch(async::Runtime& runtime) {
  // This can be an error, nothing or a text; run_stun_check tells the three apart.
  Result<std::optional<std::string>> setting = webrtc::configured_stun_server();
  // GCC 12 destroys some temporaries of a co_await operand twice: only named values go in.
  TroubleshootCheck check = co_await run_stun_check(runtime, std::move(setting));
  co_return check;
}

boost::asio::awaitable<TroubleshootCheck> ice_branch(bool runtime_ok) {
  // Without the runtime the probe is not started, and the check is Inconclusive rather than Fail
  // because nothing was measured.
  if (!runtime_ok) co_return result(TroubleshootCheckId::Ice, CheckStatus::Inconclusive, troubleshoot::kRuntimeSkipped);
  IceProbeResult probed = co_await probe_ice_gathering();
  co_return ice_check_from(probed);
}

boost::asio::awaitable<TroubleshootCheck> firewall_branch(async::Runtime& runtime,
                                                          std::function<firewall::FirewallVerdict()> inspect) {
  // Stays empty if the inspection throws, and is turned into an Inconclusive result after the
  // catch block.
  std::optional<firewall::FirewallVerdict> verdict;
  try {
    verdict = co_await runtime.spawn_blocking(inspect);
  } catch (...) {
    // The inspection ended abnormally (or the command is going away): no verdict.
  }
  if (!verdict) co_return result(TroubleshootCheckId::Firewall, CheckStatus::Inconclusive, kInspectionFailed);
  co_return firewall_check_from(*verdict);
}

// A branch ends without a result only when the command itself is being torn down.
TroubleshootCheck joined(async::JoinResult<TroubleshootCheck> outcome, TroubleshootCheck fallback) {
  if (outcome) return std::move(*outcome);
  return fallback;
}

}  // namespace

// The status starts as Inconclusive, which Policy and Undetermined keep. The verdict's own
// `repairable` is read for LocalRule alone, so a Policy verdict comes out as not repairable
// whatever it says.
TroubleshootCheck firewall_check_from(const firewall::FirewallVerdict& verdict) {
  CheckStatus status = CheckStatus::Inconclusive;
  bool repairable = false;
  switch (verdict.kind) {
    case firewall::FirewallVerdictKind::Clear:
      status = CheckStatus::Pass;
      break;
    case firewall::FirewallVerdictKind::LocalRule:
      status = CheckStatus::Fail;
      repairable = verdict.repairable;
      break;
    case firewall::FirewallVerdictKind::Policy:
    case firewall::FirewallVerdictKind::Undetermined:
      break;
  }
  return TroubleshootCheck{.id = TroubleshootCheckId::Firewall, .status = status, .detail = verdict.text,
                           .repairable = repairable};
}

boost::asio::awaitable<std::array<TroubleshootCheck, 4>> run_network_checks(
    async::Runtime& runtime, std::string server, bool runtime_ok, std::function<firewall::FirewallVerdict()> inspect) {
  auto executor = co_await boost::asio::this_coro::executor;
  // The branches take `server` and `inspect` by value and so own them. `runtime` is passed by
  // reference and must outlive the tasks that use it.
  auto signalling = async::spawn(executor, signalling_check(std::move(server)));
  auto stun = async::spawn(executor, stun_branch(runtime));
  auto ice = async::spawn(executor, ice_branch(runtime_ok));
  auto firewall = async::spawn(executor, firewall_branch(runtime, std::move(inspect)));
  // All four are running before the first join, so this order only decides whose result is
  // collected first. If STUN ends after 1 s and signalling after 3 s, the STUN result simply
  // waits.
  auto signalling_result = co_await signalling.join();
  auto stun_result = co_await stun.join();
  auto ice_result = co_await ice.join();
  auto firewall_result = co_await firewall.join();
  // The fallbacks differ in status: signalling and ICE fall back to Fail, STUN and firewall to
  // Inconclusive.
  std::array<TroubleshootCheck, 4> checks{
      joined(std::move(signalling_result), result(TroubleshootCheckId::Signalling, CheckStatus::Fail, kSignallingFailed)),
      joined(std::move(stun_result), stun_check_from(StunProbeOutcome::NoResponse)),
      joined(std::move(ice_result), ice_check_from(IceProbeResult{IceProbeOutcome::Failed, {}})),
      joined(std::move(firewall_result),
             result(TroubleshootCheckId::Firewall, CheckStatus::Inconclusive, kInspectionFailed)),
  };
  co_return checks;
}

}  // namespace tandor::engine::network_diagnostics
