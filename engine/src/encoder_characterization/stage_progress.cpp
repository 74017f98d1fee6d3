/*
 * Counts buffers passing a pad and derives per-phase figures from running totals. The probe
 * callback on the streaming thread feeds record_stage_buffer, while the measuring thread calls
 * begin_phase and later snapshot_phase_stats with the baseline it got. All three take the progress
 * mutex. Totals are never reset, so a phase's count is a difference from its baseline; only the
 * largest gap and the first keyframe start afresh.
 */
#include "engine/src/encoder_characterization/stage_progress.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "engine/src/gst/gobject_context.hpp"

namespace tandor::engine::encoder_characterization {
namespace {

// Compares before adding, since the unsigned sum would wrap; at the limit the counter stays at its
// maximum.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Gives 0 instead of wrapping when the times are out of order: since(5, 9) is 0.
uint64_t since(uint64_t later, uint64_t earlier) { return later > earlier ? later - earlier : 0; }

struct ProbeContext {
  StageProgress* progress;
  Clock::time_point start;
  ProbeKind kind;
};

GstPadProbeReturn on_stage_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const auto& context = *static_cast<ProbeContext*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  // Decoded frames do not normally carry the delta-unit flag, so without the kind check each would
  // count as a keyframe.
  bool keyframe = context.kind == ProbeKind::Encoded && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  record_stage_buffer(*context.progress, context.start, Clock::now(), gst_buffer_get_size(buffer), keyframe);
  return GST_PAD_PROBE_OK;
}

}  // namespace

uint64_t ms_since(Clock::time_point start, Clock::time_point now) {
  if (now <= start) return 0;
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return static_cast<uint64_t>(elapsed);
}

void record_stage_buffer(StageProgress& progress, Clock::time_point start, Clock::time_point now, uint64_t size,
                         bool keyframe) {
  uint64_t t = ms_since(start, now);
  std::lock_guard lock(progress.mutex);
  // The last arrival survives begin_phase, so a pause across a phase start counts in full for the
  // new phase: arrivals at 990 and 1040 ms give 50 even if the phase began at 1000.
  if (progress.has_arrival) progress.max_gap_ms = std::max(progress.max_gap_ms, since(t, progress.last_arrival_ms));
  progress.has_arrival = true;
  progress.last_arrival_ms = t;
  progress.frames = saturating_add(progress.frames, 1);
  progress.bytes = saturating_add(progress.bytes, size);
  if (!keyframe) return;
  if (!progress.first_keyframe_ms) progress.first_keyframe_ms = t;
  // The window is inclusive: after a keyframe at 1000 ms, one at 1499 is a burst and one at 1500
  // is not.
  if (progress.has_keyframe && since(t, progress.last_keyframe_ms) <= kBurstWindowMs) {
    progress.keyframe_bursts = saturating_add(progress.keyframe_bursts, 1);
  }
  progress.has_keyframe = true;
  progress.last_keyframe_ms = t;
  progress.keyframes = saturating_add(progress.keyframes, 1);
}

StageBaseline begin_phase(StageProgress& progress, uint64_t phase_start_ms) {
  std::lock_guard lock(progress.mutex);
  progress.first_keyframe_ms.reset();
  progress.max_gap_ms = 0;
  return StageBaseline{phase_start_ms, progress.frames, progress.bytes, progress.keyframes, progress.keyframe_bursts};
}

KeyframeStats snapshot_phase_stats(StageProgress& progress, const StageBaseline& baseline, uint64_t now_ms) {
  std::lock_guard lock(progress.mutex);
  KeyframeStats stats;
  stats.frames = since(progress.frames, baseline.frames);
  stats.bytes = since(progress.bytes, baseline.bytes);
  stats.keyframes = since(progress.keyframes, baseline.keyframes);
  stats.keyframe_bursts = since(progress.keyframe_bursts, baseline.keyframe_bursts);
  if (progress.first_keyframe_ms) {
    stats.first_keyframe_after_phase_start_ms = since(*progress.first_keyframe_ms, baseline.phase_start_ms);
  }
  stats.max_gap_ms = progress.max_gap_ms;
  // With no buffer so far, the silence is the whole time since the run's start, not since the
  // phase's.
  stats.silent_ms = progress.has_arrival ? since(now_ms, progress.last_arrival_ms) : now_ms;
  return stats;
}

std::optional<gulong> add_frame_stats_probe(GstPad* pad, StageProgress& progress, Clock::time_point start,
                                            ProbeKind kind) {
  // The probe owns the context, and GStreamer calls the destroy function when the probe goes.
  // `progress` is only borrowed and must outlive the probe.
  gulong id = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_stage_buffer,
                                new ProbeContext{&progress, start, kind}, destroy_context<ProbeContext>);
  if (id == 0) return std::nullopt;
  return id;
}

}  // namespace tandor::engine::encoder_characterization
