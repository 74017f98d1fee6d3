#pragma once
// Which ICE candidates can lead anywhere, and which only inside one home network.
//
// libnice (inside webrtcbin) nominates with the regular method: as the controlling side it names
// its one working pair only once no other pair is still being checked, unless it already holds a
// host-to-host pair or two working ones. Across two home routers the only working pair runs
// between the routers' outside addresses, and a pair to the other home's own private address
// can only fail, after four retransmission timeouts of at least 500 ms (libnice's floor for
// checks): about two seconds in which nothing is sent. So:
// - candidates that cannot work anywhere are not offered: TCP server-reflexive ones (a router
//   keeps no mapping for a listening socket) and link-local IPv6 ones (no zone to reach them by;
//   libnice cannot even bind them for UDP);
// - a remote host candidate on a private address outside every network of this machine is
//   handed to the agent a moment later, so that the pair through the routers, which is the one
//   that works between friends, is checked, found and nominated alone. On one network the
//   other side's address is inside ours and goes in at once; on a routed private network it goes
//   in after the moment and works as before.

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/src/media/ice_candidate.hpp"

namespace tandor::engine::webrtc {

inline constexpr std::chrono::milliseconds kPrivateCandidateHold{500};

// False for a local candidate that cannot work on any network.
bool worth_offering(const ParsedCandidate& candidate);

// One network an interface of this machine is on.
struct LocalNetwork {
  bool ipv6 = false;
  std::array<uint8_t, 16> address{};  // IPv4 in the first four bytes
  int prefix = 0;
  friend bool operator==(const LocalNetwork&, const LocalNetwork&) = default;
};

// The networks of this machine's interfaces that are up, loopback left out.
std::vector<LocalNetwork> local_networks();

// True for a remote host candidate on a private address in none of `networks`.
bool hold_back(std::string_view candidate, const std::vector<LocalNetwork>& networks);

}  // namespace tandor::engine::webrtc
