/*
 * Watches buffers at chosen pads and turns what it sees into diagnostics JSON. Stage probes add to
 * a shared MediaProgressCounters from streaming threads, and media_progress_payload reads the same
 * atomics from another thread. Two further traces keep state of their own and emit an event
 * straight from their probe: one for pauses in decoded video, one for audio decoder output that
 * lags or stops advancing. The probes return OK, so buffers pass on. Their contexts live on the
 * heap and are handed over with a destroy function.
 */
#include "engine/src/media_diagnostics/stage_probes.hpp"

#include <limits>
#include <mutex>

#include "common/clock.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "engine/src/gst/gobject_context.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"

namespace tandor::engine {

namespace {

constexpr uint64_t kNanosPerMilli = 1'000'000;

// Saturates at the maximum: wrapping to 0 would turn a recorded value into "nothing recorded yet".
uint64_t plus_one(uint64_t value) {
  return value == std::numeric_limits<uint64_t>::max() ? value : value + 1;
}

// Whole milliseconds, rounded down: a PTS of 20,999,999 ns gives 20. An invalid PTS gives nothing,
// so the "no timestamp" marker is not mistaken for a huge time.
std::optional<uint64_t> pts_ms(GstBuffer* buffer) {
  GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(pts)) return std::nullopt;
  return pts / kNanosPerMilli;
}

// Only buffers without a PTS are looked at, so the lookup stays off the normal media path.
bool is_overlay_redraw(MediaStage stage, GstBuffer* buffer) {
  return stage == MediaStage::VideoSinkInput && !GST_BUFFER_PTS_IS_VALID(buffer) &&
         has_overlay_redraw_meta(buffer);
}

struct StageProbe {
  std::shared_ptr<MediaProgressCounters> counters;
  MediaStage stage;
};

GstPadProbeReturn count_stage_buffers(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* probe = static_cast<StageProbe*>(data);
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
    count_stage_buffer(*probe->counters, probe->stage, buffer, std::chrono::steady_clock::now());
  }
  return GST_PAD_PROBE_OK;
}

void on_queue_overrun(GstElement*, gpointer data) {
  // The handler data is a pointer to a heap-held shared pointer, hence the double dereference.
  count_queue_overrun(**static_cast<std::shared_ptr<MediaProgressCounters>*>(data));
}

void write_optional(json::Writer& out, std::optional<uint64_t> value) {
  if (value) {
    out.unsigned_integer(*value);
  } else {
    out.null();
  }
}

// Undoes the +1 under which times are stored, which lets one atomic hold both "none" and a time: 0
// means nothing recorded, 1 means 0 ms, 21 means 20 ms.
std::optional<uint64_t> decode_plus_one(uint64_t stored) {
  if (stored == 0) return std::nullopt;
  return stored - 1;
}

void write_stage(json::Writer& out, const StageCounters& stage, uint64_t now_ms) {
  std::optional<uint64_t> arrival = decode_plus_one(stage.last_arrival.load());
  std::optional<uint64_t> silent;
  // A buffer can arrive after `now_ms` was taken, and the unsigned subtraction would then wrap, so
  // that case reads 0. With now at 5000 and the last arrival at 4200 the stage has been silent for
  // 800 ms.
  if (arrival) silent = now_ms > *arrival ? now_ms - *arrival : 0;
  out.begin_object();
  out.key("buffers").unsigned_integer(stage.buffers.load());
  out.key("bytes").unsigned_integer(stage.bytes.load());
  out.key("silent_ms");
  write_optional(out, silent);
  out.key("pts_ms");
  write_optional(out, decode_plus_one(stage.last_pts.load()));
  out.end_object();
}

// Joins the decoder's input and output probes, which can run on different threads; the timeline is
// read and changed under the mutex.
struct TimelineProbes {
  std::mutex mutex;
  AudioDecodeTimeline timeline;
};

struct TimelineOutputProbe {
  std::shared_ptr<TimelineProbes> shared;
  std::string role;
};

GstPadProbeReturn on_decoder_input(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* shared = static_cast<std::shared_ptr<TimelineProbes>*>(data)->get();
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
    std::lock_guard lock(shared->mutex);
    note_audio_decode_input(shared->timeline, buffer);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_decoder_output(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* probe = static_cast<TimelineOutputProbe*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  std::optional<AudioDecodeReport> report;
  {
    std::lock_guard lock(probe->shared->mutex);
    report = trace_audio_decode_output(probe->shared->timeline, buffer, std::chrono::steady_clock::now());
  }
  // The event is written after the lock is released, so a slow write does not hold up the input
  // probe.
  if (report) emit_serialized_event("audio-decode-timeline", probe->role, audio_decode_timeline_payload(*report));
  return GST_PAD_PROBE_OK;
}

struct VideoGapProbe {
  VideoGapTrace trace;
  std::string role;
};

// The decoder's one streaming thread is the only caller.
GstPadProbeReturn on_decoded_video(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* probe = static_cast<VideoGapProbe*>(data);
  if (GST_PAD_PROBE_INFO_BUFFER(info) == nullptr) return GST_PAD_PROBE_OK;
  if (auto gap = probe->trace.frame_at(std::chrono::steady_clock::now())) {
    json::Value::Object payload;
    payload.emplace_back("gap_ms", json::Value::unsigned_integer(*gap));
    emit_media_event("video-resumed", probe->role, json::Value::object(std::move(payload)));
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

// Returns the time since the previous frame when it reaches kVideoGapReportedMs, the limit itself
// included. The first frame has nothing to compare with and gives nothing. A pause is therefore
// noticed when video resumes, not while it lasts.
std::optional<uint64_t> VideoGapTrace::frame_at(std::chrono::steady_clock::time_point now) {
  std::optional<uint64_t> gap;
  if (last_) {
    uint64_t since = elapsed_millis(*last_, now);
    if (since >= kVideoGapReportedMs) gap = since;
  }
  // Moves on for short intervals as well, so several of them never add up to one reported gap.
  last_ = now;
  return gap;
}

void install_video_gap_trace(GstPad* decoder_src, std::string role) {
  gst_pad_add_probe(decoder_src, GST_PAD_PROBE_TYPE_BUFFER, on_decoded_video, new VideoGapProbe{{}, std::move(role)},
                    destroy_context<VideoGapProbe>);
}

std::string_view stage_key(MediaStage stage) {
  switch (stage) {
    case MediaStage::Rtp: return "rtp";
    case MediaStage::Depay: return "depay";
    case MediaStage::Parsed: return "parsed";
    case MediaStage::Decoded: return "decoded";
    case MediaStage::VideoSinkInput: return "video_sink_input";
    case MediaStage::AudioRtp: return "audio_rtp";
    case MediaStage::AudioDepay: return "audio_depay";
    case MediaStage::AudioDecoded: return "audio_decoded";
    case MediaStage::AudioSinkInput: return "audio_sink_input";
  }
  // Reached only with a value outside the enumerators, such as one cast from a wrong index.
  return "unknown";
}

std::shared_ptr<MediaProgressCounters> new_media_progress_counters(bool enabled) {
  // The null result stands for "no counting"; callers have to test it, since the counting
  // functions dereference what they are given.
  if (!enabled) return nullptr;
  return std::make_shared<MediaProgressCounters>();
}

void count_stage_buffer(MediaProgressCounters& counters, MediaStage stage, GstBuffer* buffer,
                        std::chrono::steady_clock::time_point now) {
  // A redraw is left out altogether: counting it would reset the sink's silent time although no
  // new video frame had come.
  if (is_overlay_redraw(stage, buffer)) return;
  // Keyframes are counted at the parsed stage alone, so one that passes several probes counts
  // once. A buffer without the delta flag can be decoded on its own.
  bool keyframe = stage == MediaStage::Parsed && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  StageCounters& counted = counters.stage(stage);
  counted.buffers.fetch_add(1);
  counted.bytes.fetch_add(gst_buffer_get_size(buffer));
  // Arrival times are milliseconds since `counters.start`, the base that media_progress_payload
  // uses for its own clock; the two must stay the same for silent_ms to mean anything.
  counted.last_arrival.store(plus_one(elapsed_millis(counters.start, now)));
  // The plain +1 cannot overflow because the value was just divided by a million. A buffer without
  // a PTS leaves the previous one in place.
  if (auto pts = pts_ms(buffer)) counted.last_pts.store(*pts + 1);
  if (keyframe) counters.keyframes.fetch_add(1);
}

void install_stage_probe(GstPad* pad, MediaStage stage, std::shared_ptr<MediaProgressCounters> counters) {
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_stage_buffers,
                    new StageProbe{std::move(counters), stage}, destroy_context<StageProbe>);
}

void count_queue_overrun(MediaProgressCounters& counters) { counters.queue_overruns.fetch_add(1); }

void connect_queue_overrun(GstElement* queue, std::shared_ptr<MediaProgressCounters> counters) {
  using Held = std::shared_ptr<MediaProgressCounters>;
  // The signal connection owns this heap copy, so the counters outlive the caller's reference for
  // as long as the handler stays connected.
  g_signal_connect_data(queue, "overrun", G_CALLBACK(on_queue_overrun), new Held(std::move(counters)),
                        destroy_closure_context<Held>, GConnectFlags(0));
}

// The atomics are loaded one after another while probes may still be counting, so the values can
// be a buffer or so apart and are not one exact snapshot.
std::string media_progress_payload(const MediaProgressCounters& counters, std::chrono::steady_clock::time_point now,
                                   std::optional<bool> ui_responsive) {
  uint64_t now_ms = elapsed_millis(counters.start, now);
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("ui_responsive");
  if (ui_responsive) {
    out.boolean(*ui_responsive);
  } else {
    out.null();
  }
  out.key("progress").begin_object();
  // Walks the stages by number, which relies on the enumerators running from 0 without holes up to
  // kMediaStageCount.
  for (std::size_t i = 0; i < kMediaStageCount; ++i) {
    auto stage = static_cast<MediaStage>(i);
    out.key(stage_key(stage));
    write_stage(out, counters.stage(stage), now_ms);
  }
  auto video_pts = decode_plus_one(counters.stage(MediaStage::VideoSinkInput).last_pts.load());
  auto audio_pts = decode_plus_one(counters.stage(MediaStage::AudioSinkInput).last_pts.load());
  out.key("av_offset_ms");
  // The offset needs a PTS from both sinks. It is video minus audio: 5000 and 4960 give 40, the
  // same values swapped give -40.
  if (video_pts && audio_pts) {
    // PTS values are nanoseconds / 10^6, far inside the signed range.
    out.signed_integer(static_cast<int64_t>(*video_pts) - static_cast<int64_t>(*audio_pts));
  } else {
    out.null();
  }
  out.key("keyframes").unsigned_integer(counters.keyframes.load());
  out.key("queue_overruns").unsigned_integer(counters.queue_overruns.load());
  out.end_object();
  out.end_object();
  return text;
}

void note_audio_decode_input(AudioDecodeTimeline& timeline, GstBuffer* buffer) {
  // An input without a PTS keeps the last known one, so the lag is still measured against a real
  // timestamp.
  if (auto pts = pts_ms(buffer)) timeline.last_input_pts_ms = *pts;
}

std::optional<AudioDecodeReport> trace_audio_decode_output(AudioDecodeTimeline& timeline, GstBuffer* buffer,
                                                           std::chrono::steady_clock::time_point now) {
  // Counted before the PTS test, so outputs without a timestamp also appear in the next report's
  // total.
  timeline.outputs += 1;
  auto out_ms = pts_ms(buffer);
  if (!out_ms) return std::nullopt;

  // Stalled means that the PTS did not advance past the previous output's; an equal one counts
  // too. The comparison is with the previous value, not the highest: after 120, an output at 100
  // is stalled, but a following 110 is not.
  bool stalled = timeline.last_output_pts_ms && *timeline.last_output_pts_ms >= *out_ms;
  if (stalled) timeline.stalled_outputs += 1;
  timeline.last_output_pts_ms = *out_ms;

  std::optional<uint64_t> lag;
  // How far the output trails the newest input: input 560 and output 500 give 60. An output ahead
  // of the input gives 0 instead of wrapping, and without an input PTS there is no lag at all.
  if (timeline.last_input_pts_ms) lag = *timeline.last_input_pts_ms > *out_ms ? *timeline.last_input_pts_ms - *out_ms : 0;
  if (!stalled && !(lag && *lag >= kAudioDecodeLagLimitMs)) return std::nullopt;
  // elapsed_millis reads a clock behind the last report as 0, which also holds the event back.
  if (timeline.last_report && elapsed_millis(*timeline.last_report, now) < 1000) return std::nullopt;

  timeline.last_report = now;
  AudioDecodeReport report;
  report.input_pts_ms = timeline.last_input_pts_ms;
  report.output_pts_ms = *out_ms;
  report.lag_ms = lag;
  if (GST_BUFFER_DURATION_IS_VALID(buffer)) report.duration_ms = GST_BUFFER_DURATION(buffer) / kNanosPerMilli;
  report.outputs = timeline.outputs;
  report.stalled_outputs = timeline.stalled_outputs;
  report.gap = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP);
  report.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  report.resync = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_RESYNC);
  // The counts cover the time since the previous report, this buffer included. The last PTS values
  // are kept, because the next output is compared with them.
  timeline.outputs = 0;
  timeline.stalled_outputs = 0;
  return report;
}

std::string audio_decode_timeline_payload(const AudioDecodeReport& report) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("input_pts_ms");
  write_optional(out, report.input_pts_ms);
  out.key("output_pts_ms").unsigned_integer(report.output_pts_ms);
  out.key("lag_ms");
  write_optional(out, report.lag_ms);
  out.key("duration_ms");
  write_optional(out, report.duration_ms);
  out.key("outputs").unsigned_integer(report.outputs);
  out.key("stalled_outputs").unsigned_integer(report.stalled_outputs);
  out.key("gap").boolean(report.gap);
  out.key("discont").boolean(report.discont);
  out.key("resync").boolean(report.resync);
  out.end_object();
  return text;
}

void install_audio_decode_timeline(GstPad* decoder_sink, GstPad* decoder_src, std::string role) {
  using Shared = std::shared_ptr<TimelineProbes>;
  auto shared = std::make_shared<TimelineProbes>();
  // Both probes hold a share of the timeline, so it survives until the later of them is removed,
  // whichever pad goes first.
  gst_pad_add_probe(decoder_sink, GST_PAD_PROBE_TYPE_BUFFER, on_decoder_input, new Shared(shared),
                    destroy_context<Shared>);
  gst_pad_add_probe(decoder_src, GST_PAD_PROBE_TYPE_BUFFER, on_decoder_output,
                    new TimelineOutputProbe{std::move(shared), std::move(role)}, destroy_context<TimelineOutputProbe>);
}

}  // namespace tandor::engine
