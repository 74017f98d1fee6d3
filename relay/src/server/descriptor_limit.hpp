#pragma once
// Every open connection costs a descriptor, and the relay's own limits (512 WebSockets, 512
// presence waiters, friends and sign-in requests) pass the usual soft limit of 1,024. Start-up
// raises the soft limit to the hard one and fits the connection cap under what it got.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tandor::relay::server {

// Kept free of connections: the listener, the runtime, standard streams, outgoing requests to
// Discord, the tables, the blob store and the avatar CDN, and files.
inline constexpr std::size_t kReservedDescriptors = 256;

struct ConnectionCap {
  std::size_t max_connections = 0;
  std::optional<std::string> warning{};  // the start-up line when the cap had to come down
};

// The cap that `descriptor_limit` descriptors allow, given the cap wanted.
ConnectionCap fit_connection_cap(std::uint64_t descriptor_limit, std::size_t wanted);

// Raises this process's soft descriptor limit as far as the hard one and fits `wanted` under it.
ConnectionCap raise_descriptor_limit(std::size_t wanted);

}  // namespace tandor::relay::server
