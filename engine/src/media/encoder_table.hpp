#pragma once
// Which encoder element carries each codec on this machine. Hardware encoders register their
// factories only where a usable device exists, so the table is a preference order probed at
// run time; the software encoders close each list so that H.264 and H.265 always have one.

#include <functional>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/src/media/video_codec.hpp"

namespace tandor::engine {

struct EncoderCandidate {
  std::string_view factory{};
  VideoCodec codec = VideoCodec::H264;
  bool hardware = false;
};

struct EncoderChoice {
  VideoCodec codec = VideoCodec::H264;
  std::string_view factory{};  // always one of the table's static names
  friend bool operator==(const EncoderChoice&, const EncoderChoice&) = default;
};

// Candidates for one explicit codec, best first.
std::span<const EncoderCandidate> encoder_candidates(VideoCodec codec);

// Candidates of an automatic request, best first. Never AV1: it cannot be streamed here.
std::span<const EncoderCandidate> auto_encoder_candidates();

// The H.264 profile and level the host's encoder is held to, and the same pair as the offer's
// profile-level-id (profile_idc, constraint flags, level_idc, in hex; RFC 6184 section 8.1).
// Constrained Baseline is the profile every WebRTC stack must decode (RFC 7742); browsers that
// decode more announce Main or High 4:4:4 but not always High. Level 5.1 covers 4096x2304, 1080p
// at 120 fps and 1440p at 60 fps, and is the highest level the H.264 payloader takes.
struct H264StreamProfile {
  std::string_view profile{};
  std::string_view level{};
  std::string_view profile_level_id{};
};
inline constexpr H264StreamProfile kH264StreamProfile{"constrained-baseline", "5.1", "42c033"};

// The encoded-video caps that hold an encoder to kH264StreamProfile; for H.265 and AV1 only the
// media type.
CapsPtr encoded_video_caps(VideoCodec codec);

// The RTP payloader factory of a codec.
std::string_view payloader_factory(VideoCodec codec);

// True when GStreamer can build `factory` behind a raw-video converter (the probe never
// changes any element's state).
bool encoder_probe_passes(std::string_view factory);

// True when the registry knows `factory`.
bool factory_exists(std::string_view factory);

struct EncoderProbes {
  std::function<bool(std::string_view)> factory_exists = tandor::engine::factory_exists;
  std::function<bool(std::string_view)> encoder_builds = encoder_probe_passes;
};

// The first candidate of the request that builds. An explicit codec whose candidates all
// fail, and AV1 without an RTP payloader, are errors too: better now than after set-up.
Result<EncoderChoice> select_video_encoder(CodecRequest request, const EncoderProbes& probes = {});

}  // namespace tandor::engine
