#pragma once
// Turns one answer of webrtcbin's "get-stats" into "webrtc-stats" (RTP totals per direction and
// media kind) and "ice-route" (the classes of the selected candidate pair's two ends). Each
// answer is summed on its own: nothing is differenced against an earlier one.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/src/media/ice_candidate.hpp"

namespace tandor::engine {

struct RtpInboundTotals {
  uint64_t packets_received = 0;
  uint64_t payload_bytes_received = 0;
  int64_t packets_lost = 0;
  uint64_t packets_repaired = 0;
  uint64_t packets_discarded = 0;
  uint64_t packets_duplicated = 0;
  double jitter_ms = 0.0;  // last record wins
  uint64_t nack_sent = 0;
  uint64_t pli_sent = 0;
  uint64_t fir_sent = 0;
  uint64_t rtx_requested = 0;
  uint64_t rtx_succeeded = 0;
  uint64_t packets_late = 0;
  uint64_t jitterbuffer_packets_pushed = 0;
  uint64_t jitterbuffer_packets_lost = 0;
  uint64_t jitterbuffer_packets_duplicated = 0;
  double jitterbuffer_avg_jitter_ms = 0.0;   // last record wins
  double jitterbuffer_rtx_per_packet = 0.0;  // last record wins
  double jitterbuffer_rtx_rtt_ms = 0.0;      // last record wins
  friend bool operator==(const RtpInboundTotals&, const RtpInboundTotals&) = default;
};

struct RtpOutboundTotals {
  uint64_t packets_sent = 0;
  uint64_t payload_bytes_sent = 0;
  uint64_t nack_received = 0;
  uint64_t pli_received = 0;
  uint64_t fir_received = 0;
  friend bool operator==(const RtpOutboundTotals&, const RtpOutboundTotals&) = default;
};

struct WebRtcStatsTotals {
  std::optional<RtpInboundTotals> inbound_video{};
  std::optional<RtpOutboundTotals> outbound_video{};
  std::optional<RtpInboundTotals> inbound_audio{};
  std::optional<RtpOutboundTotals> outbound_audio{};
  uint64_t unclassified = 0;  // RTP records whose kind is unknown or neither video nor audio
  friend bool operator==(const WebRtcStatsTotals&, const WebRtcStatsTotals&) = default;
};

struct IceRoute {
  bool selected = false;
  // Both present exactly when `selected`.
  std::optional<CandidateClass> local{};
  std::optional<CandidateClass> remote{};
  friend bool operator==(const IceRoute&, const IceRoute&) = default;
};

// Reading never fails: missing or mistyped fields count as 0 and unreadable kinds as unclassified.
WebRtcStatsTotals read_webrtc_stats_totals(const GstStructure* reply);
IceRoute read_ice_route(const GstStructure* reply);

std::string webrtc_stats_payload(const WebRtcStatsTotals& totals);
std::string ice_route_payload(const IceRoute& route);

// One outstanding "get-stats" request of a media monitor.
struct StatsRequest {
  std::string role;
  std::shared_ptr<const std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> stats_in_flight;
};

// The promise's change function body: writes "webrtc-stats" then "ice-route" when the promise
// was replied with a structure while the monitor runs, and clears `stats_in_flight` in every case.
void poll_webrtc_stats(const StatsRequest& request, GstPromise* promise);

// A promise that runs poll_webrtc_stats once answered and frees the request with itself.
GstPromise* new_webrtc_stats_promise(StatsRequest request);

}  // namespace tandor::engine
