/*
 * Works out which IP address a request counts as coming from when proxies may stand in front.
 * parse() turns a comma-separated list into blocks, and trusts() checks an address against them.
 * Blocks and addresses are compared as 16 IPv6 bytes, with IPv4 in its mapped form, so one mask
 * and one comparison serve both families. client_of() reads the forwarding headers only when the
 * socket's own peer is in a listed block, and falls back to that peer when they give no usable
 * answer.
 */
#include "relay/src/server/trusted_proxies.hpp"

#include <algorithm>
#include <charconv>

namespace tandor::relay::server {
namespace {

namespace ip = boost::asio::ip;
namespace http = boost::beast::http;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

ip::address unmapped(const ip::address& address) {
  // A socket open to both families reports IPv4 peers in mapped form; this gives them back as
  // plain IPv4.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

ip::address_v6::bytes_type mapped_bytes(const ip::address& address) {
  if (address.is_v4()) return ip::make_address_v6(ip::v4_mapped, address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

void mask(ip::address_v6::bytes_type& bytes, unsigned prefix) {
  // Clears the bits from prefix on. For prefix 100 the first is bit 4 of byte 12, so that byte
  // keeps its upper four bits; 128 clears nothing.
  for (unsigned bit = prefix; bit < 128; ++bit) bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
}

// Boost takes a zone ("fe80::1%eth0") that no peer address carries.
std::optional<ip::address> parse_address(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  const ip::address address = ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return address;
}

}  // namespace

std::optional<ip::address> header_address(std::string_view text) {
  auto address = parse_address(text);
  if (!address) return std::nullopt;
  return unmapped(*address);
}

Result<TrustedProxies> TrustedProxies::parse(std::string_view text) {
  TrustedProxies proxies;
  if (trim(text).empty()) return proxies;
  // The bound is inclusive so that a trailing comma yields a last, empty entry. Like an empty
  // entry between two commas, it is refused; only a wholly blank list is accepted, and it covers
  // nobody.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view entry = trim(text.substr(start, comma - start));
    start = comma + 1;
    const auto refuse = [&] {
      return fail(std::string(kTrustedProxiesVariable) + ": \"" + std::string(entry) +
                  "\" is not an IP address or a CIDR block (such as 127.0.0.1 or 10.0.0.0/8)");
    };
    const std::size_t slash = entry.find('/');
    const auto address = parse_address(entry.substr(0, slash));
    if (!address) return refuse();
    const unsigned width = address->is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
      // from_chars stops at the first character it can't use, so "8x" would pass as 8 without the
      // check on end.
      if (bits.empty() || error != std::errc() || end != bits.data() + bits.size() || prefix > width) return refuse();
    }
    Block block{.network = mapped_bytes(*address), .prefix = prefix + (128 - width), .text = {}};
    mask(block.network, block.prefix);
    // Shown as IPv4 where it covers IPv4 addresses alone.
    const auto network = ip::make_address_v6(block.network);
    const bool as_v4 = network.is_v4_mapped() && block.prefix >= 96;
    block.text = as_v4 ? ip::make_address_v4(ip::v4_mapped, network).to_string() : network.to_string();
    if (block.prefix != 128) block.text += "/" + std::to_string(as_v4 ? block.prefix - 96 : block.prefix);
    proxies.blocks_.push_back(std::move(block));
  }
  return proxies;
}

bool TrustedProxies::covers(const Block& block, const ip::address& address) const {
  auto bytes = mapped_bytes(address);
  mask(bytes, block.prefix);
  return bytes == block.network;
}

bool TrustedProxies::trusts(const ip::address& peer) const {
  return std::any_of(blocks_.begin(), blocks_.end(), [&](const Block& block) { return covers(block, peer); });
}

std::string TrustedProxies::describe() const {
  std::string text;
  for (const Block& block : blocks_) text += (text.empty() ? "" : ", ") + block.text;
  return text;
}

ip::address TrustedProxies::client_of(const ip::address& peer, const HttpRequest& head) const {
  // Unmapped first, so that a fallback to the peer also returns plain IPv4.
  const ip::address socket = unmapped(peer);
  if (!trusts(socket)) return socket;
  // Several X-Forwarded-For fields read as one list, in their order.
  std::string forwarded;
  for (auto [at, end] = head.equal_range("X-Forwarded-For"); at != end; ++at) {
    forwarded += (forwarded.empty() ? "" : ",") + std::string(at->value());
  }
  if (!forwarded.empty()) {
    std::string_view rest = forwarded;
    // Read from the right, where the nearest proxy adds its entry. For "X, Y, P" with only P in a
    // listed block, P is passed over and Y returned; X is not looked at, since nothing vouches for
    // what stands left of Y.
    for (;;) {
      const std::size_t comma = rest.rfind(',');
      const auto hop = header_address(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      // An entry that is no address ends the search with the peer, as the entries left of it can't
      // be relied on either.
      if (!hop) return socket;
      if (!trusts(*hop)) return *hop;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
  const auto [first, end] = head.equal_range("X-Real-IP");
  // Reached when X-Forwarded-For is absent or names listed proxies only. X-Real-IP counts only if
  // it occurs exactly once, since repeated fields leave open which one holds.
  if (first == end || std::next(first) != end) return socket;
  return header_address(first->value()).value_or(socket);
}

}  // namespace tandor::relay::server
