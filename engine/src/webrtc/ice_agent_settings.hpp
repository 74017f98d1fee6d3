#pragma once
// The settings the engine gives the ICE agent inside each webrtcbin (libnice in GStreamer 1.22).
// Of what libnice offers, only the grace before a component with nothing left to check is
// declared failed is set, to libnice's own 5 s, pinned here on purpose. 3 s failed a join with no
// route 2 s sooner, but it also failed every join that met 6 s of lost packets (the installed
// Chromium as viewer, 2 of 2), which 5 s carried through (2 of 2): a short outage must not end a
// stream, and a join that meets one is the stream's start. Our candidates are all in within a
// second (the held-back private ones after half a second), well inside the 5 s. The rest stays
// as it is, for these reasons:
// - check pacing (20 ms) and the check timeout (libnice uses at least 500 ms for checks and
//   ignores "stun-initial-timeout" there) already match the standard;
// - three transmissions per pair is what survives a lost packet; fewer would fail working pairs
//   on a lossy or slow path;
// - nomination is fixed at construction (regular), and checks already start as soon as the
//   first remote candidate arrives, before gathering completes, with triggered checks answering
//   every incoming check;
// - UDP and TCP host candidates both stay: TCP can be the only way on a network that blocks UDP.

#include <gst/gst.h>

namespace tandor::engine::webrtc {

inline constexpr unsigned kIceIdleTimeoutMs = 5000;

// Nothing changes when the element has no libnice agent.
void apply_ice_agent_settings(GstElement* webrtcbin);

}  // namespace tandor::engine::webrtc
