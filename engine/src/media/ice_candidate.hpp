#pragma once
// Classes of ICE candidates for diagnostics: transport, address family, candidate type and
// address scope. Only classes leave this code, never an address.

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tandor::engine {

enum class CandidateTransport : uint8_t { Udp, Tcp, Unknown };
enum class CandidateFamily : uint8_t { Ipv4, Ipv6, Mdns, Unknown };
enum class CandidateType : uint8_t { Host, Srflx, Prflx, Relay, Unknown };
enum class CandidateScope : uint8_t { Public, Private, Shared, LinkLocal, Loopback, Unknown };

struct CandidateClass {
  CandidateTransport transport = CandidateTransport::Unknown;
  CandidateFamily family = CandidateFamily::Unknown;
  CandidateType type = CandidateType::Unknown;
  CandidateScope scope = CandidateScope::Unknown;
  friend bool operator==(const CandidateClass&, const CandidateClass&) = default;
};

struct EndOfCandidates {
  friend bool operator==(const EndOfCandidates&, const EndOfCandidates&) = default;
};
struct InvalidCandidate {
  friend bool operator==(const InvalidCandidate&, const InvalidCandidate&) = default;
};
using ParsedCandidate = std::variant<CandidateClass, EndOfCandidates, InvalidCandidate>;

// The names the diagnostics log writes.
std::string_view class_name(CandidateTransport transport);
std::string_view class_name(CandidateFamily family);
std::string_view class_name(CandidateType type);
std::string_view class_name(CandidateScope scope);

// The class fields to show for any outcome: all "unknown" for the end marker and invalid text.
CandidateClass shown_class(const ParsedCandidate& parsed);

// One "candidate:" line, with or without "a=", or the end-of-candidates marker.
ParsedCandidate parse_ice_candidate(std::string_view text);

// The address field of a line that parses as a candidate, or nothing. For rules that must tell
// networks apart; it goes into no log.
std::optional<std::string> candidate_address(std::string_view text);

// One local or remote candidate of the WebRTC statistics.
CandidateClass read_candidate_stats(const GstStructure* stats);

CandidateTransport transport_of(std::string_view text);
CandidateType candidate_type_of(std::string_view text);

struct AddressClass {
  CandidateFamily family = CandidateFamily::Unknown;
  CandidateScope scope = CandidateScope::Unknown;
  friend bool operator==(const AddressClass&, const AddressClass&) = default;
};
AddressClass classify_address(std::string_view text);

// `address` in host order: 10.0.0.1 is 0x0a000001.
CandidateScope ipv4_scope(uint32_t address);

}  // namespace tandor::engine
