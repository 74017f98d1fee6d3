#pragma once
// What the peer element and the pipeline report to the viewer's connection stage tracker. The
// tracker lives with the viewer window; everything here holds it optionally, as a possibly null
// shared pointer, because the host and a `watch` run without a window have none.

#include <memory>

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
