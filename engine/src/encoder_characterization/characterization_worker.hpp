#pragma once
// `characterize-bitrate-worker`: one encoder through the bounded test pipeline, its report on
// stdout, success only when live bitrate changes are safe with it.

#include <gst/gst.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "engine/src/encoder_characterization/phase_runner.hpp"

namespace tandor::engine::encoder_characterization {

// An encoder that can be characterized, with the parser and the software decoder behind it.
struct CharacterizedEncoder {
  std::string_view encoder;
  std::string_view parser;
  std::string_view decoder;
};

// In the order they are tried.
inline constexpr std::array<CharacterizedEncoder, 2> kCharacterizedEncoders{{
    {"x265enc", "h265parse", "avdec_h265"},
    {"x264enc", "h264parse", "avdec_h264"},
}};

// The entry of exactly this name (case counts).
std::optional<CharacterizedEncoder> characterized_encoder(std::string_view name);

Error unsupported_encoder(std::string_view name);

std::string characterization_description(const CharacterizedEncoder& encoder);

// To PLAYING and back to NULL, each waited for (at most 5 s).
Status set_state_and_wait(GstElement* element, GstState target);
Status start_pipeline(GstElement* pipeline);

Status run_characterization_worker(std::string_view encoder, const PhaseTiming& timing = {});

}  // namespace tandor::engine::encoder_characterization
