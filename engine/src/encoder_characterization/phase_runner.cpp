/*
 * Measures how a running encoder behaves while its bitrate is changed step by step. After a
 * warm-up that must produce frames at both probe points, each phase takes baselines, sets the new
 * bitrate, pumps the bus until the phase ends and snapshots the same two StageProgress objects the
 * probes are filling. The figures then go through phase_is_continuous. A discontinuous phase is
 * only marked, and the run goes on; an error from the bus ends it without results.
 */
#include "engine/src/encoder_characterization/phase_runner.hpp"

#include <limits>

#include "engine/src/encoder_characterization/bitrate_verdict.hpp"

namespace tandor::engine::encoder_characterization {
namespace {

constexpr uint64_t kMaxPropertySetMs = 250;
constexpr uint64_t kKeyframeNearMutationMs = 250;
// An absolute count, not scaled by PhaseTiming: over the default 3500 ms it needs an average of 54
// frames per second, and a shorter phase must still reach 189.
constexpr uint64_t kMinPhaseFrames = 189;
constexpr uint64_t kMaxStallMs = 100;
constexpr uint64_t kMaxFrameDifference = 2;

// max_gap_ms covers pauses between buffers, silent_ms the time from the last buffer to the
// snapshot. Without the second, a stream that stopped before the phase ended could still pass.
bool smooth(const KeyframeStats& stats) {
  return stats.frames >= kMinPhaseFrames && stats.max_gap_ms <= kMaxStallMs && stats.silent_ms <= kMaxStallMs &&
         stats.keyframe_bursts == 0;
}

// Bits per millisecond equal kilobits per second: 875000 bytes in 3500 ms give 2000. Zero time
// counts as 1 ms to avoid dividing by zero.
uint64_t observed_kbps(uint64_t bytes, uint64_t elapsed_ms) {
  uint64_t ms = std::max<uint64_t>(elapsed_ms, 1);
  if (bytes > std::numeric_limits<uint64_t>::max() / 8) return std::numeric_limits<uint64_t>::max();
  return bytes * 8 / ms;
}

uint32_t read_bitrate(GstElement* encoder) {
  guint value = 0;
  g_object_get(encoder, "bitrate", &value, nullptr);
  return value;
}

}  // namespace

bool phase_is_continuous(const CharacterizationPhase& phase) {
  uint64_t a = phase.encoded.frames;
  uint64_t b = phase.receiver.frames;
  // Ordered by size because the counts are unsigned: 3 - 5 would wrap to a huge number.
  uint64_t difference = a > b ? a - b : b - a;
  return phase.state_changes.first == 0 && phase.state_changes.second == 0 &&
         phase.applied_bitrate_kbps == phase.requested_bitrate_kbps && phase.property_set_ms <= kMaxPropertySetMs &&
         !phase.keyframe_near_mutation && smooth(phase.encoded) && smooth(phase.receiver) &&
         difference <= kMaxFrameDifference;
}

Result<std::vector<CharacterizationPhase>> run_bitrate_characterization(GstBus* bus, GstElement* pipeline,
                                                                        GstElement* encoder, StageProgress& encoded,
                                                                        StageProgress& receiver, Clock::time_point start,
                                                                        const PhaseTiming& timing) {
  if (auto warmed = pop_characterization_bus(bus, Clock::now() + timing.warmup, pipeline, encoder); !warmed) {
    return fail(std::move(warmed.error()));
  }
  auto frames_of = [](StageProgress& progress) {
    std::lock_guard lock(progress.mutex);
    return progress.frames;
  };
  if (frames_of(encoded) == 0 || frames_of(receiver) == 0) {
    return fail("pipeline made no encoded or receiver progress during warmup");
  }

  std::vector<CharacterizationPhase> phases;
  for (std::size_t index = 0; index < kPhaseBitrates.size(); ++index) {
    CharacterizationPhase phase;
    phase.requested_bitrate_kbps = kPhaseBitrates[index];
    const auto phase_start = Clock::now();
    const uint64_t phase_start_ms = ms_since(start, phase_start);
    // Baselines come before the property is set, so a gap or keyframe caused by the change falls
    // inside this phase.
    StageBaseline encoded_base = begin_phase(encoded, phase_start_ms);
    StageBaseline receiver_base = begin_phase(receiver, phase_start_ms);
    if (index > 0) {
      // The first phase runs at the bitrate the pipeline was built with.
      auto before = Clock::now();
      g_object_set(encoder, "bitrate", static_cast<guint>(phase.requested_bitrate_kbps), nullptr);
      phase.property_set_ms = ms_since(before, Clock::now());
    }
    // Read back from the encoder, so a value it did not take as asked shows up as a mismatch.
    phase.applied_bitrate_kbps = read_bitrate(encoder);
    auto pumped = pop_characterization_bus(bus, phase_start + timing.phase, pipeline, encoder);
    if (!pumped) return fail(std::move(pumped.error()));
    phase.state_changes = *pumped;
    const auto now = Clock::now();
    const uint64_t now_ms = ms_since(start, now);
    phase.encoded = snapshot_phase_stats(encoded, encoded_base, now_ms);
    phase.receiver = snapshot_phase_stats(receiver, receiver_base, now_ms);
    phase.observed_video_kbps = observed_kbps(phase.encoded.bytes, ms_since(phase_start, now));
    const auto& first_keyframe = phase.encoded.first_keyframe_after_phase_start_ms;
    // The window runs from the phase start to 250 ms after the set call returned: with a 10 ms
    // call, a first keyframe at 260 ms counts and one at 261 ms does not.
    phase.keyframe_near_mutation =
        index > 0 && first_keyframe && *first_keyframe <= phase.property_set_ms + kKeyframeNearMutationMs;
    // Must come last, as it judges the fields filled in above.
    phase.continuous = phase_is_continuous(phase);
    phases.push_back(phase);
  }
  return phases;
}

}  // namespace tandor::engine::encoder_characterization
