#pragma once
// The sending side's RTP packing: one payloader per codec and the caps that pin the stream's
// description before it enters webrtcbin. The receiving side relies on these values.

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <cstdint>
#include <optional>

#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/src/media/video_codec.hpp"

namespace tandor::engine {

inline constexpr int kVideoPayloadType = 96;
inline constexpr int kVideoClockRate = 90000;
// One id for the MID extension on every media line: a bundle may map an id to one URI only.
inline constexpr guint kMidExtensionId = 1;
inline constexpr const char* kMidExtensionUri = "urn:ietf:params:rtp-hdrext:sdes:mid";

// An unnamed payloader, not in any bin. "{factory} missing" when it cannot be created.
// H.264 and H.265 payloaders ignore the encoder's downstream key-unit notice: acting on it they
// would send the parameter sets as an access unit of their own, marker set, ahead of the
// keyframe that carries them anyway.
Result<GstPtr<GstElement>> make_rtp_payloader(VideoCodec codec);

// One "application/x-rtp" structure: media, encoding-name, payload, clock-rate, a-framerate,
// and packetization-mode for H.264 only.
CapsPtr make_rtp_video_caps(VideoCodec codec, uint32_t fps);

// The caps above as the host offers them to a viewer: for H.264 also the profile-level-id of
// kH264StreamProfile, which the payloader's own caps (read from the stream) must equal, and
// level-asymmetry-allowed, since a receiver's level may be lower than the one sent.
CapsPtr make_offered_rtp_video_caps(VideoCodec codec, uint32_t fps);

// Gives `payloader` the MID header extension and announces it in `caps` ("extmap-1"). Nothing
// (and `caps` unchanged) where this GStreamer has no MID extension. webrtcbin does not fill in
// the value: call set_mid_extension_value with the mid of its media line in the installed offer.
std::optional<GstPtr<GstRTPHeaderExtension>> add_mid_extension(GstElement* payloader, GstCaps* caps);
void set_mid_extension_value(GstRTPHeaderExtension* extension, const char* mid);

}  // namespace tandor::engine
