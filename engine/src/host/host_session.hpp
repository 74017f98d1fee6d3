#pragma once
// A running share: the relay's answers and the viewers' signalling in, one WebRTC branch per
// viewer out, the capture kept producing frames and sampled while someone watches.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <gst/gst.h>

#include "common/async/channel.hpp"
#include "common/async/runtime.hpp"
#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/host/host_viewer.hpp"
#include "engine/src/host/key_unit_waiver.hpp"
#include "engine/src/host/teardown_worker.hpp"
#include "engine/src/media/bitrate.hpp"
#include "engine/src/webrtc/bus_watch.hpp"
#include "engine/src/webrtc/ice_candidate_events.hpp"
#include "engine/src/webrtc/negotiation.hpp"
#include "signal/src/client/signal_client.hpp"

namespace tandor::engine::host {

inline constexpr std::chrono::milliseconds kIdleRedrawPeriod{50};
inline constexpr std::chrono::milliseconds kIdleRedrawAfter{100};
inline constexpr std::chrono::seconds kSamplePeriod{2};

// Forces a frame out of a captured window that has gone still; empty for display capture.
using WindowRedraw = std::function<void()>;

struct HostSessionContext {
  async::Runtime* runtime = nullptr;
  CaptureSettings settings{};
  signal::client::SignalClient relay_client{};
  std::string server{};  // the relay's URL, as given
  GstPtr<GstElement> pipeline{};
  GstPtr<GstElement> capture_bin{};
  GstPtr<GstElement> encoder{};
  std::shared_ptr<KeyUnitWaiver> key_unit_waiver{};
  std::uint32_t active_gop = 0;
  GstPtr<GstElement> video_tee{};
  webrtc::CaptureRateCounters capture_rate{};
  GstPtr<GstElement> audio_tee{};
  std::optional<async::UnboundedReceiver<webrtc::PipelineFailure>> bus_errors{};
  async::UnboundedSender<webrtc::NegotiationFailure> failure_sender{};
  std::optional<async::UnboundedReceiver<webrtc::NegotiationFailure>> failure_receiver{};
  ViewerTeardownWorker teardown_worker{};
  std::map<std::string, HostViewer> viewer_table{};
  std::map<std::string, webrtc::IceCandidateLogger> role_table{};
  std::chrono::steady_clock::time_point gop_window_start{};
  bool playing = false;
  WindowRedraw redraw_window{};
};

// True when the capture delivered frames and then none for `kIdleRedrawAfter`; a capture that
// has not delivered its first frame yet is starting, not stalled. Both in ms since capture start.
bool capture_stalled(std::uint64_t since_start_ms, std::uint64_t last_frame_ms);

// min(2 x max(fps, 1), 120), without overflow.
std::uint32_t active_gop_for(std::uint32_t fps);

// The GOP the capture rate of one 2 s window shows: min(2 x rate, 2147483647), where the rate is
// the frames per second measured (rounded, at least 1) and capped at the configured fps.
std::uint32_t measured_gop_for(std::uint64_t frames, std::chrono::steady_clock::duration elapsed, std::uint32_t fps);

// Runs until the relay connection ends (success) or something the share cannot survive.
boost::asio::awaitable<Status> run_host_session(HostSessionContext& context);

// Admits one viewer (called by the session for `viewerjoined`). An error ends the share.
Status admit_viewer(HostSessionContext& context, signal::message::ViewerJoined joined);

}  // namespace tandor::engine::host
