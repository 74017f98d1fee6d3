#pragma once
// The codecs the engine can send and the request form the command line gives.

#include <string_view>

namespace tandor::engine {

enum class VideoCodec { Av1, H265, H264 };

// A codec asked for on the command line: one codec, or automatic choice.
enum class CodecRequest { Av1, H265, H264, Auto };

// "Av1", "H265", "H264": the names console lines show.
std::string_view codec_name(VideoCodec codec);

// The RTP encoding name: "AV1", "H265", "H264".
std::string_view encoding_name(VideoCodec codec);

// The parser element that follows the encoder.
std::string_view parser_factory(VideoCodec codec);

}  // namespace tandor::engine
