#pragma once
// What the peer element and the pipeline report to the viewer's connection stage tracker. The
// tracker lives with the viewer window; everything here holds it optionally, as a possibly null
// shared pointer, because the host and a `watch` run without a window have none.

#include <memory>
#include <string_view>

namespace tandor::engine::webrtc {

enum class StageEvent {
  WatchStarted,
  StreamInfo,
  SdpOfferReceived,
  SdpOfferInstalled,
  SdpAnswerInstalled,
  IceGathering,
  IceChecking,
  IceConnected,
  PeerConnected,
  PadAdded,
  ReceiveBranchReady,
  FirstVideoFrame,
  SignalingFailed,
  RoomFailed,
  NegotiationFailed,
  NetworkFailed,
  PlaybackFailed,
};

// The event's text in diagnostics records.
constexpr std::string_view stage_event_text(StageEvent event) {
  switch (event) {
    case StageEvent::WatchStarted: return "watch-started";
    case StageEvent::StreamInfo: return "stream-info";
    case StageEvent::SdpOfferReceived: return "sdp-offer-received";
    case StageEvent::SdpOfferInstalled: return "sdp-offer-installed";
    case StageEvent::SdpAnswerInstalled: return "sdp-answer-installed";
    case StageEvent::IceGathering: return "ice-gathering";
    case StageEvent::IceChecking: return "ice-checking";
    case StageEvent::IceConnected: return "ice-connected";
    case StageEvent::PeerConnected: return "peer-connected";
    case StageEvent::PadAdded: return "pad-added";
    case StageEvent::ReceiveBranchReady: return "receive-branch-ready";
    case StageEvent::FirstVideoFrame: return "first-video-frame";
    case StageEvent::SignalingFailed: return "signaling-failed";
    case StageEvent::RoomFailed: return "room-failed";
    case StageEvent::NegotiationFailed: return "negotiation-failed";
    case StageEvent::NetworkFailed: return "network-failed";
    case StageEvent::PlaybackFailed: return "playback-failed";
  }
  return "unknown";
}

// Implementations are called from GStreamer's threads and must guard themselves.
class StageEventSink {
 public:
  virtual ~StageEventSink() = default;
  virtual void advance(StageEvent event) = 0;
  // False once the user closed the viewer window.
  virtual bool window_open() const = 0;
};

inline void advance_stage(const std::shared_ptr<StageEventSink>& tracker, StageEvent event) {
  if (tracker) tracker->advance(event);
}

}  // namespace tandor::engine::webrtc
