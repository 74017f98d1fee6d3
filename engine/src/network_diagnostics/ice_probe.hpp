#pragma once
// The ice check: can WebRTC on this computer gather candidates? A throw-away webrtcbin offers one
// receive-only audio stream, and its candidates are counted until gathering completes or 5 s pass.
// No peer is involved.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/src/troubleshoot/troubleshoot_report.hpp"

namespace tandor::engine::network_diagnostics {

enum class IceProbeOutcome { Complete, TimedOut, Failed };

// Each counter stops at its maximum.
struct IceCandidateCounts {
  uint32_t udp = 0;
  uint32_t tcp = 0;
  uint32_t ipv4 = 0;
  uint32_t ipv6 = 0;
  uint32_t host = 0;
  uint32_t srflx = 0;
  uint32_t prflx = 0;
  uint32_t relay = 0;
  uint32_t total() const;
  friend bool operator==(const IceCandidateCounts&, const IceCandidateCounts&) = default;
};

struct IceProbeResult {
  IceProbeOutcome outcome = IceProbeOutcome::Failed;
  IceCandidateCounts counts{};
};

// One "on-ice-candidate": `candidate` nothing when the signal carried no text. End-of-candidates
// and unreadable candidates change nothing.
void count_candidate(IceCandidateCounts& counts, std::optional<std::string_view> candidate);

// Never fails. Runs on the caller's async task; GStreamer's threads run the handlers.
boost::asio::awaitable<IceProbeResult> probe_ice_gathering(
    std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

troubleshoot::TroubleshootCheck ice_check_from(const IceProbeResult& result);

}  // namespace tandor::engine::network_diagnostics
