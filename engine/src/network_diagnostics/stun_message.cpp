/*
 * Builds STUN binding requests, checks the replies and splits a configured server address into
 * host and port. A reply counts only if it repeats the request's transaction id, so the same id
 * has to be given to both steps. Lengths read from a reply are compared with the bytes that remain
 * before anything they cover is read.
 */
#include "engine/src/network_diagnostics/stun_message.hpp"

#include <algorithm>
#include <glib.h>

namespace tandor::engine::network_diagnostics {
namespace {

constexpr std::array<uint8_t, 4> kMagicCookie{0x21, 0x12, 0xA4, 0x42};
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint8_t kFamilyIpv4 = 0x01;

uint16_t read_u16(std::span<const uint8_t> bytes, std::size_t offset) {
  return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// `end` must lie within the datagram, which the caller checks. A match does not stop the walk,
// because a malformed attribute further on still rejects the whole reply.
bool has_ipv4_mapped_address(std::span<const uint8_t> datagram, std::size_t end) {
  bool found = false;
  std::size_t offset = 20;
  while (offset < end) {
    if (end - offset < 4) return false;
    uint16_t type = read_u16(datagram, offset);
    std::size_t length = read_u16(datagram, offset + 2);
    std::size_t value = offset + 4;
    if (length > end - value) return false;
    // Values are padded to a multiple of 4: a length of 5 takes up 8 bytes.
    std::size_t padded = (length + 3) & ~std::size_t{3};
    if (padded > end - value) return false;
    // Eight bytes hold a reserved byte, the family, the port and an IPv4 address, so reading the
    // family at value + 1 stays in bounds.
    if ((type == kMappedAddress || type == kXorMappedAddress) && length >= 8 && datagram[value + 1] == kFamilyIpv4) {
      found = true;
    }
    offset = value + padded;
  }
  return found;
}

}  // namespace

std::array<uint8_t, kBindingRequestSize> binding_request(const TransactionId& transaction) {
  // The third and fourth bytes are the body length, zero because the request has no attributes.
  std::array<uint8_t, kBindingRequestSize> request{0x00, 0x01, 0x00, 0x00};
  std::copy(kMagicCookie.begin(), kMagicCookie.end(), request.begin() + 4);
  std::copy(transaction.begin(), transaction.end(), request.begin() + 8);
  return request;
}

TransactionId new_transaction_id() {
  TransactionId transaction{};
  for (std::size_t word = 0; word < 3; ++word) {
    uint32_t value = g_random_int();
    for (std::size_t i = 0; i < 4; ++i) transaction[word * 4 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
  return transaction;
}

bool valid_binding_response(std::span<const uint8_t> datagram, const TransactionId& transaction) {
  if (datagram.size() < 20) return false;
  if (datagram[0] != 0x01 || datagram[1] != 0x01) return false;
  // The length field leaves out the 20-byte header, so 12 gives an end of 32.
  std::size_t end = 20 + static_cast<std::size_t>(read_u16(datagram, 2));
  if (end > datagram.size()) return false;
  if (!std::equal(kMagicCookie.begin(), kMagicCookie.end(), datagram.begin() + 4)) return false;
  if (!std::equal(transaction.begin(), transaction.end(), datagram.begin() + 8)) return false;
  return has_ipv4_mapped_address(datagram, end);
}

std::optional<StunEndpoint> parse_stun_endpoint(std::string_view text) {
  constexpr std::string_view kScheme = "stun://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view port = rest.substr(colon + 1);
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  // Five digits reach 99999 at most, so this cannot overflow; 70000 is then refused below.
  for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 65535) return std::nullopt;
  return StunEndpoint{std::string(rest.substr(0, colon)), static_cast<uint16_t>(value)};
}

}  // namespace tandor::engine::network_diagnostics
