/*
 * Decides which ICE candidates are worth using, from their class and from the networks this
 * machine is attached to. The interface list is reduced to address and prefix pairs, and a remote
 * private address is then compared with them bit by bit. Both decisions let a candidate through
 * when it could not be classified, so an unknown form is not lost.
 */
#include "engine/src/webrtc/candidate_reach.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>

namespace tandor::engine::webrtc {
namespace {

// Counts the leading one bits and stops at the first byte that is not full: mask bytes 255, 255,
// 240, 0 give 8 + 8 + 4 = 20.
int prefix_length(const uint8_t* mask, std::size_t bytes) {
  int length = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    for (int bit = 7; bit >= 0 && (mask[i] >> bit & 1) != 0; --bit) ++length;
    if (mask[i] != 0xff) break;
  }
  return length;
}

std::optional<LocalNetwork> network_of(const ifaddrs& entry) {
  // getifaddrs may list an interface without an address or netmask, so both are checked before the
  // family is read.
  if (entry.ifa_addr == nullptr || entry.ifa_netmask == nullptr) return std::nullopt;
  if ((entry.ifa_flags & IFF_UP) == 0 || (entry.ifa_flags & IFF_LOOPBACK) != 0) return std::nullopt;
  LocalNetwork network;
  if (entry.ifa_addr->sa_family == AF_INET) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask);
    std::memcpy(network.address.data(), &address->sin_addr, 4);
    network.prefix = prefix_length(reinterpret_cast<const uint8_t*>(&mask->sin_addr), 4);
    return network;
  }
  if (entry.ifa_addr->sa_family == AF_INET6) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry.ifa_netmask);
    network.ipv6 = true;
    std::memcpy(network.address.data(), &address->sin6_addr, 16);
    network.prefix = prefix_length(reinterpret_cast<const uint8_t*>(&mask->sin6_addr), 16);
    return network;
  }
  return std::nullopt;
}

// Bits are compared from the highest down. With prefix 20, third bytes 16 and 31 match in their
// top four bits, while 16 and 32 differ at bit 18. A prefix of 0 matches everything.
bool same_prefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int prefix) {
  for (int bit = 0; bit < prefix; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((a[static_cast<std::size_t>(bit / 8)] & mask) != (b[static_cast<std::size_t>(bit / 8)] & mask)) return false;
  }
  return true;
}

// Text that is neither IPv4 nor IPv6 counts as outside. The families must agree, since an IPv4
// address fills only the first four bytes of the array.
bool inside(const std::string& text, const std::vector<LocalNetwork>& networks) {
  LocalNetwork remote;
  if (inet_pton(AF_INET, text.c_str(), remote.address.data()) != 1) {
    if (inet_pton(AF_INET6, text.c_str(), remote.address.data()) != 1) return false;
    remote.ipv6 = true;
  }
  for (const LocalNetwork& network : networks) {
    if (network.ipv6 == remote.ipv6 && same_prefix(network.address, remote.address, network.prefix)) return true;
  }
  return false;
}

bool private_scope(CandidateScope scope) {
  return scope == CandidateScope::Private || scope == CandidateScope::Shared || scope == CandidateScope::LinkLocal;
}

}  // namespace

bool worth_offering(const ParsedCandidate& candidate) {
  const auto* found = std::get_if<CandidateClass>(&candidate);
  if (found == nullptr) return true;
  if (found->transport == CandidateTransport::Tcp && found->type == CandidateType::Srflx) return false;
  // Only IPv6 link-local is refused here; an IPv4 link-local candidate is still offered.
  return !(found->family == CandidateFamily::Ipv6 && found->scope == CandidateScope::LinkLocal);
}

std::vector<LocalNetwork> local_networks() {
  std::vector<LocalNetwork> networks;
  ifaddrs* list = nullptr;
  // On failure the list is empty, and hold_back then finds no network that contains a private
  // address.
  if (getifaddrs(&list) != 0) return networks;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (auto network = network_of(*entry)) networks.push_back(*network);
  }
  freeifaddrs(list);
  return networks;
}

bool hold_back(std::string_view candidate, const std::vector<LocalNetwork>& networks) {
  const ParsedCandidate parsed = parse_ice_candidate(candidate);
  const auto* found = std::get_if<CandidateClass>(&parsed);
  // Only host candidates with a private, shared or link-local address can be held back; the rest
  // pass whatever the local networks are.
  if (found == nullptr || found->type != CandidateType::Host || !private_scope(found->scope)) return false;
  const std::optional<std::string> address = candidate_address(candidate);
  return address && !inside(*address, networks);
}

}  // namespace tandor::engine::webrtc
