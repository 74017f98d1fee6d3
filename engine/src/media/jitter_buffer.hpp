#pragma once
// Receive-side buffering: every jitter buffer waits at most 100 ms and reports losses; video
// jitter buffers also drop late packets so that delay never grows behind a stall, from the
// first packet that leaves on time (the packets waiting while the stream starts are kept).

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.hpp"

namespace tandor::engine {

inline constexpr unsigned kReceiveLatencyMs = 100;

enum class StreamKind { Video, Audio };

// Video for payload types 96 and 97, audio for 111; nothing for anything else, for packets
// shorter than two bytes and for packets that are not RTP version 2.
std::optional<StreamKind> stream_kind_of_packet(std::span<const uint8_t> packet);

// From the first structure's "payload" (when below 256), else its "encoding-name".
std::optional<StreamKind> stream_kind_of_caps(const GstCaps* caps);

// Sets the receive latency on webrtcbin and its rtpbin and configures each jitter buffer the
// rtpbin creates from then on. With `apply` false it changes nothing.
// TANDOR_RTP_BUFFER_MODE=none switches the rtpbin to plain RTP-timestamp buffering.
Status configure_rtpbin(GstElement* webrtcbin, bool apply);

// The same with the buffer mode given instead of read from the environment.
Status configure_rtpbin_with_mode(GstElement* webrtcbin, bool apply, std::optional<std::string_view> buffer_mode);

// Handler of rtpbin's "new-jitterbuffer".
void configure_jitterbuffer(GstElement* rtpbin, GstElement* jitterbuffer, guint session, guint ssrc, gpointer data);

}  // namespace tandor::engine
