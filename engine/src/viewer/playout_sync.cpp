/*
 * Keeps playback in time by judging buffers as they reach a sink. A pad probe works out when a
 * buffer is due, decide_playout picks an action from plain numbers, and the probe carries it out:
 * pass, shift the offset, drop, or stop synchronizing that sink. Sinks installed with the same
 * PlayoutSync share one offset, so a delay found on one moves the others too and sound and picture
 * stay aligned. Probes of different sinks can run on different threads, so the shared state is
 * used under its lock.
 */
#include "engine/src/viewer/playout_sync.hpp"

#include <gst/base/gstbasesink.h>

#include <algorithm>
#include <utility>

#include "common/json/value.hpp"
#include "engine/src/gst/gobject_context.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"

namespace tandor::engine::viewer {
namespace {

// Running times plus latencies and offsets can leave the 64-bit range; compare them wider.
__extension__ using Wide = __int128;

constexpr std::uint64_t kNsPerMs = 1'000'000;

// Context of one pad probe, handed to GStreamer together with destroy_context as its destroy
// function. The sink is held weakly because the probe sits on the sink's own pad, where a strong
// reference would form a cycle.
struct TimingProbe {
  TimingProbe(std::string role, GstElement* sink, std::shared_ptr<PlayoutSync> sync, bool audio)
      : role(std::move(role)), sink(sink), sync(std::move(sync)), audio(audio) {}

  std::string role;
  WeakElement sink;
  std::shared_ptr<PlayoutSync> sync;
  bool audio;
};

struct EventUnref {
  void operator()(GstEvent* event) const { gst_event_unref(event); }
};

// The two running times of a buffer that can be judged at all.
struct BufferTimes {
  std::uint64_t observed;
  std::uint64_t buffer_running;
};

std::optional<BufferTimes> buffer_times(GstPad* pad, GstElement* sink, GstBuffer* buffer) {
  GstPtr<GstClock> clock = adopt(gst_element_get_clock(sink));
  if (!clock) return std::nullopt;
  GstClockTime now = gst_clock_get_time(clock.get());
  GstClockTime base = gst_element_get_base_time(sink);
  // A clock reading below the base time would wrap around in the unsigned subtraction that gives
  // the observed running time.
  if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base) || now < base) return std::nullopt;
  if (!GST_BUFFER_PTS_IS_VALID(buffer)) return std::nullopt;

  // The sticky segment holds the mapping from timestamps to running time. The call returns a new
  // reference, which the holder releases on every return path.
  std::unique_ptr<GstEvent, EventUnref> event(gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0));
  if (!event) return std::nullopt;
  const GstSegment* segment = nullptr;
  gst_event_parse_segment(event.get(), &segment);
  if (segment == nullptr || segment->format != GST_FORMAT_TIME) return std::nullopt;
  GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  // A timestamp outside the segment has no running time, so such a buffer cannot be judged.
  if (!GST_CLOCK_TIME_IS_VALID(running)) return std::nullopt;
  return BufferTimes{now - base, running};
}

std::uint64_t sink_latency(GstElement* sink) { return gst_base_sink_get_latency(GST_BASE_SINK(sink)); }

// The caller holds sync.lock, since the list of sinks is walked here; sinks that are already gone
// are skipped.
void apply_offset(PlayoutSync& sync, std::int64_t offset) {
  for (const auto& weak : sync.sinks) {
    if (GstPtr<GstElement> sink = weak->get()) gst_base_sink_set_ts_offset(GST_BASE_SINK(sink.get()), offset);
  }
}

void emit_correction(const TimingProbe& probe, GstElement* sink, std::int64_t offset, const BufferTimes& times) {
  json::Value::Object payload;
  // The divisor is cast to signed because the unsigned constant would turn a negative offset into
  // a huge number before the division.
  payload.emplace_back("offset_ms", json::Value::integer(offset / static_cast<std::int64_t>(kNsPerMs)));
  payload.emplace_back("audio", json::Value::boolean(probe.audio));
  payload.emplace_back("observed_running_ms", json::Value::unsigned_integer(times.observed / kNsPerMs));
  payload.emplace_back("buffer_running_ms", json::Value::unsigned_integer(times.buffer_running / kNsPerMs));
  payload.emplace_back("sink_latency_ms", json::Value::unsigned_integer(sink_latency(sink) / kNsPerMs));
  emit_media_event("playout-correction", probe.role, json::Value::object(std::move(payload)));
}

void emit_unsynchronized(const TimingProbe& probe, GstElement* sink, const BufferTimes& times,
                         std::uint64_t expired) {
  json::Value::Object payload;
  payload.emplace_back("audio", json::Value::boolean(probe.audio));
  payload.emplace_back("observed_running_ms", json::Value::unsigned_integer(times.observed / kNsPerMs));
  payload.emplace_back("buffer_running_ms", json::Value::unsigned_integer(times.buffer_running / kNsPerMs));
  payload.emplace_back("sink_latency_ms", json::Value::unsigned_integer(sink_latency(sink) / kNsPerMs));
  payload.emplace_back("expired_for_ms", json::Value::unsigned_integer(expired / kNsPerMs));
  emit_media_event("playout-unsynchronized", probe.role, json::Value::object(std::move(payload)));
}

// Audio and video each remember when they became too late, so one stream recovering does not end
// the other's count. The reference lets the probe write the new marker back.
std::optional<std::uint64_t>& marker_of(PlayoutSync& sync, bool audio) {
  return audio ? sync.late_since_audio : sync.late_since_video;
}

void flag_resync(GstPadProbeInfo* info) {
  // This can give back a copy and consumes the old reference, so the probe info must point at the
  // result before the buffer travels on.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_RESYNC);
}

}  // namespace

PlayoutDecision decide_playout(const PlayoutTiming& t) {
  // The running time at which the sink would render the buffer without an offset: 10000 ms plus a
  // latency of 200 minus a render delay of 20 is due at 10180.
  Wide due = Wide(t.buffer_running) + Wide(t.latency) - Wide(t.render_delay);
  Wide threshold = t.audio ? kAudioLeadNs : -kVideoGraceNs;
  // Audio has to be early by its lead, while video may be late by its grace. Leaving late_since
  // empty, here and for a correction, ends a run of lateness once the probe stores it.
  if (Wide(t.offset) + due >= Wide(t.observed) + threshold) return {};

  // Late against the current offset, so the new offset is larger than it and fits 64 bits
  // whenever it stays within the limit.
  Wide new_offset = Wide(t.observed) - due + kHeadroomNs;
  // With a due time of 10180 ms and 10500 ms observed, the offset becomes 320 ms plus the
  // headroom. Beyond the limit it is not applied, and the buffer is dropped instead.
  if (new_offset <= kMaxOffsetNs) {
    return {.action = PlayoutAction::Correct, .new_offset = static_cast<std::int64_t>(new_offset)};
  }
  if (!t.late_since) return {.action = PlayoutAction::Drop, .late_since = t.observed};
  // A running time below the marker counts as no time passed; the subtraction would otherwise wrap
  // and end synchronization at once.
  std::uint64_t expired = t.observed > *t.late_since ? t.observed - *t.late_since : 0;
  if (expired < kLateLimitNs) return {.action = PlayoutAction::Drop, .late_since = t.late_since};
  return {.action = PlayoutAction::Unsynchronize, .expired = expired, .late_since = t.late_since};
}


std::shared_ptr<PlayoutSync> new_playout_sync(GstElement* pipeline) {
  GstPtr<GstClock> clock = adopt(gst_system_clock_obtain());
  // Fixes the system clock for the pipeline, which would otherwise select one itself, possibly
  // from an audio sink.
  if (GST_IS_PIPELINE(pipeline)) gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock.get());
  return std::make_shared<PlayoutSync>();
}

Status install_playback_timing_probe(std::shared_ptr<PlayoutSync> sync, GstElement* sink, bool audio,
                                     std::string role) {
  if (sink == nullptr || !GST_IS_BASE_SINK(sink)) return fail("playback output is not a clocked sink");
  {
    std::lock_guard guard(sync->lock);
    // The sink takes the current offset under the same lock that adds it to the list, so no
    // correction can fall between the two steps and miss it.
    gst_base_sink_set_ts_offset(GST_BASE_SINK(sink), sync->offset);
    // Drops entries of sinks that no longer exist, so the list does not grow as outputs are
    // replaced.
    std::erase_if(sync->sinks, [](const auto& weak) {
      GstPtr<GstElement> alive = weak->get();
      return alive == nullptr;
    });
    sync->sinks.push_back(std::make_unique<WeakElement>(sink));
  }
  GstPtr<GstPad> pad = adopt(gst_element_get_static_pad(sink, "sink"));
  if (!pad) return fail("playback output has no sink pad");
  auto* probe = new TimingProbe(std::move(role), sink, std::move(sync), audio);
  gulong id = gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, correct_playout_timing, probe,
                                destroy_context<TimingProbe>);
  if (id == 0) return fail("could not install playback timing probe");
  return {};
}

GstPadProbeReturn correct_playout_timing(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& probe = *static_cast<TimingProbe*>(data);
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) == 0) return GST_PAD_PROBE_OK;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // Gap buffers pass untouched, as does whatever cannot be judged below for want of a sink, clock,
  // timestamp or segment.
  if (buffer == nullptr || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP)) return GST_PAD_PROBE_OK;
  GstPtr<GstElement> sink = probe.sink.get();
  if (!sink) return GST_PAD_PROBE_OK;
  std::optional<BufferTimes> times = buffer_times(pad, sink.get(), buffer);
  if (!times) return GST_PAD_PROBE_OK;

  PlayoutSync& sync = *probe.sync;
  std::unique_lock guard(sync.lock);
  auto* base_sink = GST_BASE_SINK(sink.get());
  std::optional<std::uint64_t>& marker = marker_of(sync, probe.audio);
  PlayoutDecision decision = decide_playout({.observed = times->observed,
                                             .buffer_running = times->buffer_running,
                                             .latency = gst_base_sink_get_latency(base_sink),
                                             .render_delay = gst_base_sink_get_render_delay(base_sink),
                                             .offset = sync.offset,
                                             .audio = probe.audio,
                                             .late_since = marker});
  marker = decision.late_since;
  switch (decision.action) {
    case PlayoutAction::Drop:
      return GST_PAD_PROBE_DROP;
    case PlayoutAction::Unsynchronize:
      // Setting a property runs its notify handlers at once, so the shared lock is released first.
      guard.unlock();
      g_object_set(sink.get(), "sync", FALSE, nullptr);
      emit_unsynchronized(probe, sink.get(), *times, decision.expired);
      // Removes only this probe and lets the buffer through; from here on the sink renders data as
      // it arrives.
      return GST_PAD_PROBE_REMOVE;
    case PlayoutAction::Correct:
      // Stored as well as applied, so that sinks installed later start with it.
      sync.offset = decision.new_offset;
      sync.resync_pending = true;
      apply_offset(sync, decision.new_offset);
      emit_correction(probe, sink.get(), decision.new_offset, *times);
      break;
    case PlayoutAction::Pass:
      break;
  }
  // A correction found on video waits here for the next audio buffer, while one found on audio
  // marks the buffer in hand. Dropped buffers have returned earlier, so the mark is not spent on
  // them.
  if (probe.audio && sync.resync_pending) {
    flag_resync(info);
    sync.resync_pending = false;
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace tandor::engine::viewer
