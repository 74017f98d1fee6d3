/*
 * Reads ICE candidate lines and WebRTC statistics and reduces them to transport, family, type and
 * scope. A line is first tested for the end marker, then split into fields whose numbers are
 * checked, and its address goes through classify_address to the IPv4 or IPv6 scope rules.
 * Statistics skip the line parser but share the same classifiers. Text is checked for valid UTF-8
 * before it is trimmed or split, because those steps decode it. Unrecognised words become Unknown
 * rather than errors.
 */
#include "engine/src/media/ice_candidate.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.hpp"

namespace tandor::engine {

namespace {

// The limit is inclusive, and it is tested before any decoding so that oversized input costs no
// scan.
constexpr std::size_t kMaxCandidateBytes = 8192;

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Fields separated by runs of Unicode white space; `text` must be valid UTF-8.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  std::optional<std::size_t> field_start;
  while (pos < text.size()) {
    // decode_next moves pos past the character, so its start is kept here: a field begins at its
    // first character and ends just before the white space.
    std::size_t at = pos;
    auto code_point = unicode::decode_next(text, pos);
    if (!code_point) return fields;  // unreachable for valid UTF-8
    if (unicode::is_white_space(*code_point)) {
      if (field_start) fields.push_back(text.substr(*field_start, at - *field_start));
      field_start.reset();
    } else if (!field_start) {
      field_start = at;
    }
  }
  // The last field has no white space after it to close it, so it is added here.
  if (field_start) fields.push_back(text.substr(*field_start));
  return fields;
}

// Decimal digits with an optional leading "+", within `max`.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  // One plus sign is accepted, so "+5" reads as 5, while a lone "+" is left empty and rejected
  // below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it can happen. With max 65535 and value 6553, digit 5 gives (65535
    // - 5) / 10 = 6553 and passes, while digit 6 gives 6552 and is rejected. The subtraction needs
    // max to be at least 9, which holds for every caller here.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && ascii_equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// Strips the brackets that may surround an IPv6 address, since inet_pton does not accept them:
// "[::1]" becomes "::1". The result is a view into the same text.
std::string_view trim_brackets(std::string_view text) {
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  while (!text.empty() && text.back() == '[') text.remove_suffix(1);
  while (!text.empty() && text.front() == ']') text.remove_prefix(1);
  while (!text.empty() && text.back() == ']') text.remove_suffix(1);
  return text;
}

bool in_network(uint32_t address, uint32_t network, int prefix) {
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (address & mask) == (network & mask);
}

constexpr uint32_t ipv4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

CandidateScope ipv6_scope(const std::array<uint8_t, 16>& bytes) {
  bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](uint8_t b) { return b == 0; }) &&
                bytes[10] == 0xff && bytes[11] == 0xff;
  if (mapped) return ipv4_scope(ipv4(bytes[12], bytes[13], bytes[14], bytes[15]));
  bool unspecified = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
  bool documentation = bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8;
  if (unspecified || documentation || bytes[0] == 0xff) return CandidateScope::Unknown;
  bool loopback = std::all_of(bytes.begin(), bytes.begin() + 15, [](uint8_t b) { return b == 0; }) && bytes[15] == 1;
  if (loopback) return CandidateScope::Loopback;
  // Only the top two bits of the second byte count, so this covers fe80 to febf, the fe80::/10
  // range.
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return CandidateScope::LinkLocal;
  // Ignoring the lowest bit accepts both 0xfc and 0xfd, the fc00::/7 unique local range.
  if ((bytes[0] & 0xfe) == 0xfc) return CandidateScope::Private;
  return CandidateScope::Public;
}

// The view borrows the string held by the structure, so it must not outlive stats. A null
// structure, a missing field and a field that is not a string all give nothing.
std::optional<std::string_view> text_field(const GstStructure* stats, const char* name) {
  if (stats == nullptr) return std::nullopt;
  const char* value = gst_structure_get_string(stats, name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::string_view class_name(CandidateTransport transport) {
  switch (transport) {
    case CandidateTransport::Udp: return "udp";
    case CandidateTransport::Tcp: return "tcp";
    case CandidateTransport::Unknown: break;
  }
  return "unknown";
}

std::string_view class_name(CandidateFamily family) {
  switch (family) {
    case CandidateFamily::Ipv4: return "ipv4";
    case CandidateFamily::Ipv6: return "ipv6";
    case CandidateFamily::Mdns: return "mdns";
    case CandidateFamily::Unknown: break;
  }
  return "unknown";
}

std::string_view class_name(CandidateType type) {
  switch (type) {
    case CandidateType::Host: return "host";
    case CandidateType::Srflx: return "srflx";
    case CandidateType::Prflx: return "prflx";
    case CandidateType::Relay: return "relay";
    case CandidateType::Unknown: break;
  }
  return "unknown";
}

std::string_view class_name(CandidateScope scope) {
  switch (scope) {
    case CandidateScope::Public: return "public";
    case CandidateScope::Private: return "private";
    case CandidateScope::Shared: return "shared";
    case CandidateScope::LinkLocal: return "link-local";
    case CandidateScope::Loopback: return "loopback";
    case CandidateScope::Unknown: break;
  }
  return "unknown";
}

CandidateClass shown_class(const ParsedCandidate& parsed) {
  if (const auto* found = std::get_if<CandidateClass>(&parsed)) return *found;
  return CandidateClass{};
}

CandidateTransport transport_of(std::string_view text) {
  if (ascii_equal_ignoring_case(text, "udp")) return CandidateTransport::Udp;
  if (ascii_equal_ignoring_case(text, "tcp")) return CandidateTransport::Tcp;
  return CandidateTransport::Unknown;
}

CandidateType candidate_type_of(std::string_view text) {
  if (ascii_equal_ignoring_case(text, "host")) return CandidateType::Host;
  if (ascii_equal_ignoring_case(text, "srflx")) return CandidateType::Srflx;
  if (ascii_equal_ignoring_case(text, "prflx")) return CandidateType::Prflx;
  if (ascii_equal_ignoring_case(text, "relay")) return CandidateType::Relay;
  return CandidateType::Unknown;
}

CandidateScope ipv4_scope(uint32_t address) {
  uint32_t first = address >> 24;
  // Unspecified, multicast, reserved, documentation and benchmarking ranges identify no real peer
  // network, so they are Unknown and must be taken out before the final fallback to Public. The
  // /15 covers both 198.18 and 198.19.
  if (first == 0 || first >= 224 || in_network(address, ipv4(192, 0, 2, 0), 24) ||
      in_network(address, ipv4(198, 51, 100, 0), 24) || in_network(address, ipv4(203, 0, 113, 0), 24) ||
      in_network(address, ipv4(198, 18, 0, 0), 15)) {
    return CandidateScope::Unknown;
  }
  if (in_network(address, ipv4(100, 64, 0, 0), 10)) return CandidateScope::Shared;
  if (first == 127) return CandidateScope::Loopback;
  if (in_network(address, ipv4(169, 254, 0, 0), 16)) return CandidateScope::LinkLocal;
  if (first == 10 || in_network(address, ipv4(172, 16, 0, 0), 12) || in_network(address, ipv4(192, 168, 0, 0), 16)) {
    return CandidateScope::Private;
  }
  return CandidateScope::Public;
}

AddressClass classify_address(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return {};
  std::string_view address = trim_brackets(unicode::trim_white_space(text));
  if (address.empty()) return {};
  if (ends_with_ignoring_case(address, ".local")) return {CandidateFamily::Mdns, CandidateScope::Unknown};
  // inet_pton wants a terminated string and is strict: dotted quad only, no zone suffix.
  std::string terminated(address);
  if (terminated.find('\0') != std::string::npos) return {};
  in_addr v4{};
  if (inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
    // The parsed address is in network order while ipv4_scope compares in host order, hence the
    // conversion. The IPv6 bytes below are compared one by one and need none.
    return {CandidateFamily::Ipv4, ipv4_scope(ntohl(v4.s_addr))};
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, terminated.c_str(), &v6) == 1) {
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), v6.s6_addr, bytes.size());
    return {CandidateFamily::Ipv6, ipv6_scope(bytes)};
  }
  return {};
}

namespace {

// The fields after "candidate:" of a line that has at least the eight every candidate has;
// empty for the end marker and for anything else.
std::vector<std::string_view> candidate_fields(std::string_view text) {
  // The returned fields are views into text, so the caller must keep it alive while using them.
  if (text.size() > kMaxCandidateBytes) return {};
  // Text that is not UTF-8 did not come from a well-behaved peer; it cannot be a candidate.
  if (!unicode::is_valid_utf8(text)) return {};
  std::string_view line = unicode::trim_white_space(text);
  if (line.starts_with("a=")) line.remove_prefix(2);
  constexpr std::string_view kPrefix = "candidate:";
  if (!line.starts_with(kPrefix)) return {};
  line.remove_prefix(kPrefix.size());
  auto fields = split_white_space(line);
  if (fields.size() < 8) return {};
  return fields;
}

// Blank text counts as the marker too. Invalid UTF-8 does not, and candidate_fields then rejects
// it as well.
bool is_end_marker(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return false;
  std::string_view line = unicode::trim_white_space(text);
  return line.empty() || line == "end-of-candidates" || line == "a=end-of-candidates";
}

}  // namespace

ParsedCandidate parse_ice_candidate(std::string_view text) {
  // Text over the limit skips the marker test and is refused by candidate_fields, so even an
  // overlong run of spaces is invalid rather than an end marker.
  if (text.size() <= kMaxCandidateBytes && is_end_marker(text)) return EndOfCandidates{};
  auto fields = candidate_fields(text);
  if (fields.empty()) return InvalidCandidate{};
  auto component = parse_unsigned(fields[1], std::numeric_limits<uint32_t>::max());
  auto priority = parse_unsigned(fields[3], std::numeric_limits<uint64_t>::max());
  auto port = parse_unsigned(fields[5], std::numeric_limits<uint16_t>::max());
  if (!component || *component == 0 || !priority || *priority == 0 || !port || *port == 0) return InvalidCandidate{};
  if (!ascii_equal_ignoring_case(fields[6], "typ")) return InvalidCandidate{};

  AddressClass address = classify_address(fields[4]);
  // An unknown transport, type or address does not make the line invalid; that class is just
  // Unknown, so diagnostics still show the rest.
  return CandidateClass{transport_of(fields[2]), address.family, candidate_type_of(fields[7]), address.scope};
}

std::optional<std::string> candidate_address(std::string_view text) {
  // A successful parse guarantees at least eight fields, which is what makes index 4 valid below.
  // The result is copied into a string so that it does not depend on text.
  if (!std::holds_alternative<CandidateClass>(parse_ice_candidate(text))) return std::nullopt;
  return std::string(trim_brackets(candidate_fields(text)[4]));
}

CandidateClass read_candidate_stats(const GstStructure* stats) {
  CandidateClass result;
  if (auto type = text_field(stats, "candidate-type")) result.type = candidate_type_of(*type);
  if (auto protocol = text_field(stats, "protocol")) result.transport = transport_of(*protocol);
  auto address = text_field(stats, "address");
  // Falls back to "ip" only when "address" is absent. With neither, the empty text classifies as
  // Unknown for both family and scope.
  if (!address) address = text_field(stats, "ip");
  AddressClass address_class = classify_address(address.value_or(std::string_view{}));
  result.family = address_class.family;
  result.scope = address_class.scope;
  return result;
}

}  // namespace tandor::engine
