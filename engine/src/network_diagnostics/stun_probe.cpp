/*
 * Looks up a STUN server's IPv4 addresses, sends it binding requests over UDP until one is validly
 * answered, and words the outcome as a check. The lookup has a limit of its own, and the overall
 * deadline for the attempts starts after it. Attempts go through the addresses in turn, each with
 * a new socket and transaction id. They record their errors in shared flags, which decide the
 * outcome when no attempt succeeds.
 */
#include "engine/src/network_diagnostics/stun_probe.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <vector>

#include "common/async/oneshot.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/async/use_tuple.hpp"
#include "engine/src/network_diagnostics/stun_message.hpp"

namespace tandor::engine::network_diagnostics {
namespace {

using boost::asio::ip::udp;
using troubleshoot::CheckStatus;
using troubleshoot::TroubleshootCheck;
using troubleshoot::TroubleshootCheckId;
using Clock = std::chrono::steady_clock;

using Addresses = std::vector<boost::asio::ip::address_v4>;

// `failed` with no addresses means the lookup gave no answer; an empty list without `failed` means
// the host has no IPv4 address. The two end as DnsFailed and NoIpv4Address.
struct Lookup {
  bool failed = false;
  Addresses ipv4{};
};

boost::asio::awaitable<void> lookup_into(async::Runtime& runtime, std::string host, HostLookup lookup,
                                         async::OneshotSender<Lookup> sender) {
  // Host and lookup are copied into the lambda, so a lookup that outlives the probe does not reach
  // into the probe's variables.
  auto look_up = [host, lookup] { return lookup(host); };
  std::optional<Addresses> found = co_await runtime.spawn_blocking(look_up);
  sender.send(found ? Lookup{false, std::move(*found)} : Lookup{true, {}});
}

// A literal needs no lookup; a name goes to the resolver on the blocking pool. A lookup that
// outlives its limit is left to finish on its own and its answer is dropped.
boost::asio::awaitable<std::optional<Lookup>> resolve(async::Runtime& runtime, std::string host,
                                                      std::chrono::milliseconds limit, HostLookup lookup) {
  std::string bare = host;
  // The size test comes first because front() and back() need a non-empty string. "[::1]" becomes
  // "::1", a form that make_address can read.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code parse_error;
  auto literal = boost::asio::ip::make_address(bare, parse_error);
  if (!parse_error) {
    Lookup found;
    // An IPv6 literal leaves the list empty without being a failure, so the probe ends as
    // NoIpv4Address.
    if (literal.is_v4()) found.ipv4.push_back(literal.to_v4());
    co_return found;
  }
  auto [sender, receiver] = async::make_oneshot<Lookup>();
  async::spawn(runtime.executor(), lookup_into(runtime, bare, std::move(lookup), std::move(sender)));
  auto answered = co_await async::with_timeout(receiver.wait(), limit);
  if (!answered) co_return std::nullopt;  // timed out
  // The sender went away without sending, as when the lookup threw, and that counts as a failed
  // lookup.
  if (!*answered) co_return Lookup{true, {}};
  co_return std::move(**answered);
}

}  // namespace

std::optional<std::vector<boost::asio::ip::address_v4>> system_host_lookup(const std::string& host) {
  addrinfo hints{};
  // Asking for any family lets a name with only IPv6 addresses succeed with an empty list here;
  // asking for IPv4 alone would make it look like a failed lookup. The single socket type below
  // avoids getting the same address once per type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  Addresses ipv4;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    // The socket structure holds the address in network byte order, while address_v4 takes an
    // integer in host order.
    ipv4.emplace_back(ntohl(address->sin_addr.s_addr));
  }
  ::freeaddrinfo(found);
  return ipv4;
}

namespace {

// Gathered over all attempts and not reset between them, so one early error still counts at the
// end.
struct AttemptFlags {
  bool socket_error = false;
  bool invalid_reply = false;
};

// Next lets the loop try again; Stop means that no time is left for a reply.
enum class AttemptResult { Valid, Next, Stop };

// `timing` and `flags` are references into the frame of probe_stun, which awaits this coroutine
// and so outlives it.
boost::asio::awaitable<AttemptResult> attempt(udp::endpoint target, Clock::time_point deadline,
                                              const StunProbeTiming& timing, AttemptFlags& flags) {
  auto executor = co_await boost::asio::this_coro::executor;
  udp::socket socket(executor);
  boost::system::error_code error;
  socket.open(udp::v4(), error);
  if (!error) socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), 0), error);
  // Connecting a UDP socket sends nothing. It fixes the peer, so the system passes on datagrams
  // from that address and port only, and can report an unreachable port as a receive error.
  if (!error) socket.connect(target, error);
  if (error) {
    flags.socket_error = true;
    co_return AttemptResult::Next;
  }
  TransactionId transaction = new_transaction_id();
  auto request = binding_request(transaction);
  auto sent = co_await async::with_timeout(socket.async_send(boost::asio::buffer(request), async::kUseTuple),
                                           timing.send_timeout);
  if (!sent || std::get<0>(*sent)) {  // a send cut off by its time-out is a socket failure too
    flags.socket_error = true;
    co_return AttemptResult::Next;
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The wait is the shorter of the two: with a reply_wait of 500 ms and 200 ms left, it is 200 ms.
  // Less than a whole millisecond left counts as 0 and stops the probe.
  auto wait = std::min(timing.reply_wait, std::max(left, std::chrono::milliseconds(0)));
  if (wait.count() <= 0) co_return AttemptResult::Stop;
  std::array<uint8_t, 1500> buffer{};
  auto received =
      co_await async::with_timeout(socket.async_receive(boost::asio::buffer(buffer), async::kUseTuple), wait);
  if (!received) co_return AttemptResult::Next;
  auto [receive_error, size] = *received;
  // A receive that the time-out cancelled just as it ended is a time-out too.
  if (receive_error == boost::asio::error::operation_aborted) co_return AttemptResult::Next;
  if (receive_error) {
    flags.socket_error = true;
    co_return AttemptResult::Next;
  }
  if (valid_binding_response(std::span<const uint8_t>(buffer.data(), size), transaction)) {
    co_return AttemptResult::Valid;
  }
  // One invalid datagram ends the attempt; the rest of its wait is not spent on another receive.
  flags.invalid_reply = true;
  co_return AttemptResult::Next;
}

TroubleshootCheck stun(CheckStatus status, std::string_view detail) {
  return TroubleshootCheck{.id = TroubleshootCheckId::Stun, .status = status, .detail = std::string(detail),
                           .repairable = false};
}

}  // namespace

boost::asio::awaitable<StunProbeOutcome> probe_stun(async::Runtime& runtime, std::string host, uint16_t port,
                                                    StunProbeTiming timing, HostLookup host_lookup) {
  std::optional<Lookup> lookup = co_await resolve(runtime, std::move(host), timing.lookup_limit, std::move(host_lookup));
  if (!lookup) co_return StunProbeOutcome::DnsTimedOut;
  if (lookup->failed) co_return StunProbeOutcome::DnsFailed;
  if (lookup->ipv4.empty()) co_return StunProbeOutcome::NoIpv4Address;

  const auto deadline = Clock::now() + timing.overall_deadline;
  AttemptFlags flags;
  for (uint32_t i = 0; i < timing.attempts; ++i) {
    if (Clock::now() >= deadline) break;
    // Two addresses and three attempts give first, second, first. The empty list was ruled out
    // above, so the remainder is not taken by zero.
    udp::endpoint target(lookup->ipv4[i % lookup->ipv4.size()], port);
    AttemptResult result = co_await attempt(target, deadline, timing, flags);
    if (result == AttemptResult::Valid) co_return StunProbeOutcome::Reachable;
    if (result == AttemptResult::Stop) break;
  }
  // An invalid reply outranks a socket error, since it shows that something did answer. With
  // neither flag set, every attempt made met silence.
  if (flags.invalid_reply) co_return StunProbeOutcome::InvalidReplies;
  if (flags.socket_error) co_return StunProbeOutcome::SocketFailed;
  co_return StunProbeOutcome::NoResponse;
}

TroubleshootCheck stun_check_from(StunProbeOutcome outcome) {
  switch (outcome) {
    case StunProbeOutcome::Reachable:
      return stun(CheckStatus::Pass, "STUN server reachability succeeded over IPv4; friend connectivity is still untested.");
    case StunProbeOutcome::DnsTimedOut:
      return stun(CheckStatus::Fail, "IPv4 STUN DNS timed out. Check DNS, VPN or network path, then retry.");
    case StunProbeOutcome::DnsFailed:
      return stun(CheckStatus::Fail, "IPv4 STUN DNS failed. Check DNS, VPN or network path, then retry.");
    case StunProbeOutcome::NoIpv4Address:
      return stun(CheckStatus::Inconclusive, "STUN DNS returned no IPv4 address. Check DNS/network setup, then retry.");
    case StunProbeOutcome::SocketFailed:
      return stun(CheckStatus::Fail, "IPv4 STUN UDP socket failed. Check connection, VPN or network path, then retry.");
    case StunProbeOutcome::InvalidReplies:
      return stun(CheckStatus::Fail, "IPv4 STUN replies were invalid. Retry; if it persists, check VPN/network path.");
    // Silence is Inconclusive rather than Fail, because UDP may lose a request or a reply without
    // notice.
    case StunProbeOutcome::NoResponse:
      break;
  }
  return stun(CheckStatus::Inconclusive,
              "No valid IPv4 STUN response before deadline. Check connection, DNS or VPN, then retry.");
}

boost::asio::awaitable<TroubleshootCheck> run_stun_check(async::Runtime& runtime,
                                                         Result<std::optional<std::string>> setting) {
  if (setting && !*setting) {
    co_return stun(CheckStatus::Inconclusive, "No STUN server is set, so STUN reachability was not tested.");
  }
  // A setting that could not be read is treated like one that does not parse: both report an
  // invalid endpoint. The test above has already returned for a setting that is merely absent, so
  // the inner value exists here.
  std::optional<StunEndpoint> endpoint = setting ? parse_stun_endpoint(**setting) : std::nullopt;
  if (!endpoint) {
    co_return stun(CheckStatus::Fail, "Configured STUN endpoint is invalid. Repair or update Tandor, then retry.");
  }
  // Timing and host lookup are left to the declared defaults.
  StunProbeOutcome outcome = co_await probe_stun(runtime, endpoint->host, endpoint->port);
  co_return stun_check_from(outcome);
}

}  // namespace tandor::engine::network_diagnostics
