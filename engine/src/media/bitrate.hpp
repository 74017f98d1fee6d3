#pragma once
// Turns the quality options and the capture target into the settings of one capture, deriving
// the frame rate from the display and the bitrate from the picture size when they are not given.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/output.hpp"
#include "engine/src/media/encoder_table.hpp"
#include "engine/src/media/quality_args.hpp"
#include "engine/src/media/scale.hpp"
#include "engine/src/media/video_codec.hpp"

namespace tandor::engine {

inline constexpr uint32_t kMaxFrameRate = 120;
inline constexpr uint32_t kMinAutomaticKbps = 500;
inline constexpr uint32_t kMaxAutomaticKbps = 80000;

struct CaptureSettings {
  std::optional<uint32_t> audio_target{};  // 0: the whole output, not one process
  std::string_view encoder{};
  int64_t window = 0;  // 0: the whole display
  std::optional<Scale> output_size{};
  uint32_t bitrate = 0;  // kbit/s
  uint32_t fps = 0;
  VideoCodec codec = VideoCodec::H264;
};

struct AutomaticBitrate {
  uint32_t kbps = 0;
  double raw = 0;  // before clamping, already stepped to 500
  bool capped() const { return raw > kMaxAutomaticKbps; }
};

// The bitrate for a picture of `width` x `height` at `fps`: 18 Mbit/s for 1080p60, growing with
// the pixel count to the power 0.8 and linearly with the frame rate, kept within 500..80000.
AutomaticBitrate automatic_bitrate(uint32_t width, uint32_t height, uint32_t fps);

// "auto" in any case, or av1, h265, hevc, h264 in any case.
Result<CodecRequest> parse_codec_request(std::string_view text);

// The compact "[quality-status] " object for a capped automatic bitrate.
std::string quality_status_json(std::string_view message);

// What the capture target reports; every query may come back empty.
struct CaptureTargetQueries {
  std::function<std::optional<uint32_t>(int64_t window)> refresh_rate{};
  std::function<std::optional<Scale>(int64_t window)> client_size{};
  std::function<std::optional<Scale>()> display_size{};
  std::function<std::optional<uint32_t>(int64_t window)> owner_pid{};
};

using EncoderSelector = std::function<Result<EncoderChoice>(CodecRequest)>;
using LineSink = std::function<void(output::Stream, std::string_view)>;

struct BitrateEnvironment {
  CaptureTargetQueries target{};
  EncoderSelector select_encoder{};  // empty: select_video_encoder with the registry
  LineSink lines{};                  // empty: the process's stdout and stderr
};

Result<CaptureSettings> choose_video_bitrate(const QualityArgs& quality, int64_t window,
                                             const BitrateEnvironment& environment);

}  // namespace tandor::engine
