#pragma once
// The operations every webrtcbin of the engine shares: creation with the bundle policy and
// STUN server, retransmission requests, the candidate and state signal wiring, remote
// candidates, promise outcomes and signalled session descriptions.

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/channel.hpp"
#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/webrtc/ice_candidate_events.hpp"
#include "engine/src/webrtc/stage_events.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::engine::webrtc {

inline constexpr std::string_view kDefaultStunServer = "stun://stun.l.google.com:19302";
inline constexpr const char* kStunServerVariable = "TANDOR_STUN_SERVER";

// The value of TANDOR_STUN_SERVER: unset gives the default server, an empty text none at all,
// anything else must be "stun://host:port".
Result<std::optional<std::string>> stun_server_setting(std::optional<std::string_view> value);

// The STUN server every webrtcbin of the engine is given, from TANDOR_STUN_SERVER; nothing for none.
Result<std::optional<std::string>> configured_stun_server();

// A sunk reference to a new webrtcbin named `name`, in no bin, with "bundle-policy" max-bundle
// and the STUN server of TANDOR_STUN_SERVER.
Result<GstPtr<GstElement>> make_webrtcbin(std::string_view name);

void apply_bundle_policy(GstElement* webrtcbin);

// The receiving side then asks for lost RTP packets again. For video transceivers only.
void enable_transceiver_nack(GstWebRTCRTPTransceiver* transceiver);

// Forwards each local candidate worth offering as an `ice` message addressed to `peer` (empty on
// the viewer).
void connect_ice_candidate_handler(GstElement* webrtcbin, async::UnboundedSender<signal::message::Signal> outgoing,
                                   std::string peer, IceCandidateLogger logger);

// Both run on GStreamer's threads.
struct ConnectionHooks {
  std::function<void()> on_connected{};
  std::function<void(std::string)> on_failed{};
  // What on_failed is told when nothing has arrived from the other side for the silence limit.
  std::string path_lost_reason{"the connection was lost"};
};

// Records "ice-runtime", then prints and records every change of the ICE connection, ICE
// gathering and peer connection states as "[{log_prefix}] ...", recorded under `state_role`.
// A media path that falls silent for good fails the connection as a Failed state does
// (media_path_watch.hpp); it is recorded as "media-path-lost".
void watch_connection_states(GstElement* webrtcbin, std::string log_prefix, std::string state_role,
                             IceCandidateLogger diagnostics, ConnectionHooks hooks,
                             std::shared_ptr<StageEventSink> tracker);

// GStreamer 1.22 has no "add-ice-candidate-full", so the element's verdict on a candidate is
// never known here: the last event of a remote candidate is "submitted". A host candidate on a
// private network of the other side's own goes in a moment later (see candidate_reach.hpp).
void add_remote_ice_candidate(GstElement* webrtcbin, uint32_t mline, std::string candidate,
                              const IceCandidateLogger& logger);

// For a promise that is no longer pending (waiting on a pending one blocks). The structure is
// the promise's reply, borrowed: valid while the promise lives. Null when the reply had none.
Result<const GstStructure*> promise_reply_result(GstPromise* promise, std::string_view what);

struct SessionDescriptionFree {
  void operator()(GstWebRTCSessionDescription* description) const {
    if (description != nullptr) gst_webrtc_session_description_free(description);
  }
};
using SessionDescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, SessionDescriptionFree>;

// `kind` is the `sdp` message's type: exactly "offer" or "answer".
Result<SessionDescriptionPtr> parse_session_description(std::string_view kind, std::string_view sdp);

}  // namespace tandor::engine::webrtc
