#pragma once
// The sending side's RTP packing: one payloader per codec and the caps that pin the stream's
// description before it enters webrtcbin. The receiving side relies on these values.

#include <gst/gst.h>

#include <cstdint>

#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/src/media/video_codec.hpp"

namespace tandor::engine {

inline constexpr int kVideoPayloadType = 96;
inline constexpr int kVideoClockRate = 90000;

// An unnamed payloader, not in any bin. "{factory} missing" when it cannot be created.
Result<GstPtr<GstElement>> make_rtp_payloader(VideoCodec codec);

// One "application/x-rtp" structure: media, encoding-name, payload, clock-rate, a-framerate,
// and packetization-mode for H.264 only.
CapsPtr make_rtp_video_caps(VideoCodec codec, uint32_t fps);

}  // namespace tandor::engine
