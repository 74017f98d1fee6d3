#pragma once
// What the worker's two probes see of the stream (after the encoder, after the decoder), and the
// per-phase figures taken from it. All times are whole milliseconds since the run's start.

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tandor::engine::encoder_characterization {

using Clock = std::chrono::steady_clock;

// Shared with a probe on a streaming thread; read and reset under `mutex`.
struct StageProgress {
  std::mutex mutex;
  bool has_arrival = false;
  uint64_t last_arrival_ms = 0;
  std::optional<uint64_t> first_keyframe_ms{};  // since the last reset
  uint64_t last_keyframe_ms = 0;
  bool has_keyframe = false;
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint64_t keyframes = 0;
  uint64_t keyframe_bursts = 0;
  uint64_t max_gap_ms = 0;  // since the last reset
};

struct StageBaseline {
  uint64_t phase_start_ms = 0;
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint64_t keyframes = 0;
  uint64_t keyframe_bursts = 0;
};

struct KeyframeStats {
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint64_t keyframes = 0;
  uint64_t keyframe_bursts = 0;
  std::optional<uint64_t> first_keyframe_after_phase_start_ms{};
  uint64_t max_gap_ms = 0;
  uint64_t silent_ms = 0;
  friend bool operator==(const KeyframeStats&, const KeyframeStats&) = default;
};

// Keyframes closer than this to the previous one count as a burst.
inline constexpr uint64_t kBurstWindowMs = 499;

uint64_t ms_since(Clock::time_point start, Clock::time_point now);

void record_stage_buffer(StageProgress& progress, Clock::time_point start, Clock::time_point now, uint64_t size,
                         bool keyframe);

// Forgets the first keyframe and the largest gap, and takes the counters as the phase's baseline.
StageBaseline begin_phase(StageProgress& progress, uint64_t phase_start_ms);

KeyframeStats snapshot_phase_stats(StageProgress& progress, const StageBaseline& baseline, uint64_t now_ms);

enum class ProbeKind {
  Encoded,  // a buffer without the delta-unit flag is a keyframe
  Decoded,  // frames only
};

// A buffer probe on `pad` feeding `progress`; the probe id, or nothing when it could not be added.
std::optional<gulong> add_frame_stats_probe(GstPad* pad, StageProgress& progress, Clock::time_point start,
                                            ProbeKind kind);

}  // namespace tandor::engine::encoder_characterization
