#pragma once
// The measuring step of a characterization worker: a warm-up, then four phases at fixed bitrates,
// each measured at the encoder's output and after the decoder, and judged for continuity.

#include <gst/gst.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "engine/src/encoder_characterization/characterization_bus.hpp"
#include "engine/src/encoder_characterization/stage_progress.hpp"

namespace tandor::engine::encoder_characterization {

struct CharacterizationPhase {
  uint32_t requested_bitrate_kbps = 0;
  uint32_t applied_bitrate_kbps = 0;
  uint64_t property_set_ms = 0;
  uint64_t observed_video_kbps = 0;
  KeyframeStats encoded{};
  KeyframeStats receiver{};
  StateChangeCounts state_changes{};  // pipeline, encoder
  bool keyframe_near_mutation = false;
  bool continuous = false;
};

struct PhaseTiming {
  std::chrono::milliseconds warmup{2000};
  std::chrono::milliseconds phase{3500};
};

// The phase's continuity: no state change, the bitrate applied as asked and quickly, no keyframe
// forced by the change, and both probe points smooth and in step.
bool phase_is_continuous(const CharacterizationPhase& phase);

// The pipeline is PLAYING. Blocks for the warm-up and the four phases.
Result<std::vector<CharacterizationPhase>> run_bitrate_characterization(GstBus* bus, GstElement* pipeline,
                                                                        GstElement* encoder, StageProgress& encoded,
                                                                        StageProgress& receiver, Clock::time_point start,
                                                                        const PhaseTiming& timing = {});

}  // namespace tandor::engine::encoder_characterization
