#pragma once
// Where media flows and where it stopped: buffer probes on the pipeline's pads keep per-stage
// counters current from the streaming threads without a lock, and the media monitor samples
// them into "media-progress". The audio decode timeline watches the Opus decoder for output
// that stalls or falls behind its input and records "audio-decode-timeline".

#include <gst/gst.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandor::engine {

enum class MediaStage : uint8_t {
  Rtp,
  Depay,
  Parsed,
  Decoded,
  VideoSinkInput,
  AudioRtp,
  AudioDepay,
  AudioDecoded,
  AudioSinkInput
};
inline constexpr std::size_t kMediaStageCount = 9;

// "rtp", "depay", ..., "audio_sink_input": the key the monitor reports the stage under.
std::string_view stage_key(MediaStage stage);

// The overlay's idle redraw marks its repeated copies of the last frame with this custom meta.
inline constexpr const char* kOverlayRedrawMetaName = "TandorOverlayRedraw";
inline bool has_overlay_redraw_meta(GstBuffer* buffer) {
  return gst_buffer_get_custom_meta(buffer, kOverlayRedrawMetaName) != nullptr;
}

// `last_arrival` and `last_pts` carry an optional value in one atomic word: 0 is "none yet",
// any other value is the milliseconds plus one.
struct StageCounters {
  std::atomic<uint64_t> buffers{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> last_arrival{0};  // ms since `start`, plus one
  std::atomic<uint64_t> last_pts{0};      // PTS in ms, plus one
};

// Written only by the probes and the overrun handler; readers load any field at any time, so a
// sample is not one consistent snapshot.
struct MediaProgressCounters {
  std::array<StageCounters, kMediaStageCount> stages{};
  std::atomic<uint64_t> keyframes{0};       // non-delta buffers at `parsed`
  std::atomic<uint64_t> queue_overruns{0};  // the host viewer's video queue
  std::chrono::steady_clock::time_point start{std::chrono::steady_clock::now()};

  StageCounters& stage(MediaStage s) { return stages[static_cast<std::size_t>(s)]; }
  const StageCounters& stage(MediaStage s) const { return stages[static_cast<std::size_t>(s)]; }
};

// Nothing when diagnostics are off, so callers attach no probe at all.
std::shared_ptr<MediaProgressCounters> new_media_progress_counters(bool enabled);

// The probe body for one buffer seen at `stage` at instant `now`. Never changes the buffer.
void count_stage_buffer(MediaProgressCounters& counters, MediaStage stage, GstBuffer* buffer,
                        std::chrono::steady_clock::time_point now);

// A buffer probe that lives as long as the pad and holds the counters until it is removed.
void install_stage_probe(GstPad* pad, MediaStage stage, std::shared_ptr<MediaProgressCounters> counters);

void count_queue_overrun(MediaProgressCounters& counters);
// Connects count_queue_overrun to the queue's "overrun" signal; the handler holds the counters.
void connect_queue_overrun(GstElement* queue, std::shared_ptr<MediaProgressCounters> counters);

// The "media-progress" payload sampled at `now`; `ui_responsive` empty is written as null.
std::string media_progress_payload(const MediaProgressCounters& counters, std::chrono::steady_clock::time_point now,
                                   std::optional<bool> ui_responsive);

// What the two decoder probes share. Counts cover the outputs since the last event.
struct AudioDecodeTimeline {
  std::optional<uint64_t> last_input_pts_ms{};
  std::optional<uint64_t> last_output_pts_ms{};
  std::optional<std::chrono::steady_clock::time_point> last_report{};
  uint64_t outputs = 0;
  uint64_t stalled_outputs = 0;
};

struct AudioDecodeReport {
  std::optional<uint64_t> input_pts_ms{};
  uint64_t output_pts_ms = 0;
  std::optional<uint64_t> lag_ms{};
  std::optional<uint64_t> duration_ms{};
  uint64_t outputs = 0;
  uint64_t stalled_outputs = 0;
  bool gap = false;
  bool discont = false;
  bool resync = false;
  friend bool operator==(const AudioDecodeReport&, const AudioDecodeReport&) = default;
};

inline constexpr uint64_t kAudioDecodeLagLimitMs = 250;

// A buffer entering the decoder.
void note_audio_decode_input(AudioDecodeTimeline& timeline, GstBuffer* buffer);
// A buffer leaving the decoder at `now`: the report to write when the output stalled or lags
// by the limit or more, at most one a second; nothing otherwise.
std::optional<AudioDecodeReport> trace_audio_decode_output(AudioDecodeTimeline& timeline, GstBuffer* buffer,
                                                           std::chrono::steady_clock::time_point now);
std::string audio_decode_timeline_payload(const AudioDecodeReport& report);

// Probes on the decoder's two pads sharing one timeline; events carry `role`.
void install_audio_decode_timeline(GstPad* decoder_sink, GstPad* decoder_src, std::string role);

// A picture that froze and came back: "video-resumed" with the gap between the two decoded
// frames around it, for a gap of kVideoGapReportedMs or more.
inline constexpr uint64_t kVideoGapReportedMs = 500;

class VideoGapTrace {
 public:
  // The gap in ms to report for a decoded frame at `now`; nothing for the first frame and for
  // frames that came on time.
  std::optional<uint64_t> frame_at(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_{};
};

// A probe on the decoder's source pad; events carry `role`.
void install_video_gap_trace(GstPad* decoder_src, std::string role);

}  // namespace tandor::engine
