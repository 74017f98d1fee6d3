#pragma once
// The offer/answer chains of the host, the viewer and the loopback. Each step is a promise
// completion that runs on a webrtcbin thread, checks the outcome, emits the next action and
// reports through unbounded channels only.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/async/channel.hpp"
#include "common/error.hpp"
#include "engine/src/webrtc/peer_element.hpp"
#include "engine/src/webrtc/stage_events.hpp"
#include "signal/src/message/signal.hpp"

namespace tandor::engine::webrtc {

struct NegotiationFailure {
  std::string peer{};  // the viewer's peer id on the host; empty on the viewer
  std::string reason{};
};
using FailureSender = async::UnboundedSender<NegotiationFailure>;
using SignalSender = async::UnboundedSender<signal::message::Signal>;

struct CreatedDescription {
  SessionDescriptionPtr description{};
  std::string sdp{};
};

// The description a "create-offer" (`field` "offer") or "create-answer" ("answer") promise
// replied with, and its SDP text. Failures read "creating {field} ...".
Result<CreatedDescription> take_created_description(GstPromise* promise, std::string_view field);

// Runs with the installed offer, before it is sent. webrtcbin tells a transceiver its mid only
// later, so the offer is where the mids are read.
using OfferInstalled = std::function<void(const GstSDPMessage& offer)>;

// Host: "create-offer", then "set-local-description", then `offer_installed` (if any), then the
// `sdp` offer to `peer`.
void start_host_offer(GstElement* webrtcbin, std::string peer, FailureSender failures, SignalSender outgoing,
                      OfferInstalled offer_installed = {});

// Host: installs the viewer's answer; on success runs `redraw_window` (empty for display capture)
// so that window capture delivers a fresh frame, and prints "[host] streaming to {peer}".
void install_host_answer(GstElement* webrtcbin, SessionDescriptionPtr answer, std::string peer,
                         FailureSender failures, std::function<void()> redraw_window);

// Viewer: installs the host's offer, creates and installs the answer and sends it with an
// empty peer.
void install_viewer_offer(GstElement* webrtcbin, SessionDescriptionPtr offer, SignalSender outgoing,
                          FailureSender failures, std::shared_ptr<StageEventSink> tracker);

// Two webrtcbins of one pipeline negotiate with each other directly: `sender` offers when it
// needs negotiation, and candidates cross over both ways. Both are held weakly.
void connect_loopback_signals(GstElement* sender, GstElement* receiver);

}  // namespace tandor::engine::webrtc
