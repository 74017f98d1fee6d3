#pragma once
// Just enough of STUN (RFC 5389) to ask a server for this computer's mapped address and to
// recognise a well-formed answer; the address itself is never decoded.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tandor::engine::network_diagnostics {

using TransactionId = std::array<uint8_t, 12>;

inline constexpr std::size_t kBindingRequestSize = 20;

std::array<uint8_t, kBindingRequestSize> binding_request(const TransactionId& transaction);

// Three 32-bit values from GLib's generator, each most significant byte first.
TransactionId new_transaction_id();

// A Binding Success Response to `transaction` that carries an IPv4 MAPPED-ADDRESS or
// XOR-MAPPED-ADDRESS inside well-formed attributes.
bool valid_binding_response(std::span<const uint8_t> datagram, const TransactionId& transaction);

struct StunEndpoint {
  std::string host{};
  uint16_t port = 0;
  friend bool operator==(const StunEndpoint&, const StunEndpoint&) = default;
};

// "stun://host:port": split at the last ':'; the host must not be empty, the port is decimal
// 0 to 65535 with an optional leading '+'. Nothing for anything else.
std::optional<StunEndpoint> parse_stun_endpoint(std::string_view text);

}  // namespace tandor::engine::network_diagnostics
