/*
 * Sets the receive latency on webrtcbin and its inner rtpbin, and decides for each jitter buffer
 * whether late packets may be dropped. Configuring rtpbin connects a signal handler that prepares
 * each new jitter buffer with dropping off and watches its sink pad until a packet or caps reveal
 * audio or video. Audio stays that way; video gets a second probe on the source pad, which turns
 * dropping on once the stream has caught up. The probes hold their element weakly, and their state
 * is freed when they are removed.
 */
#include "engine/src/media/jitter_buffer.hpp"

#include <string>
#include <utility>

#include "common/environment.hpp"
#include "common/output.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media/gst_properties.hpp"

namespace tandor::engine {

namespace {

// These payload numbers must agree with the ones negotiated for the session. Any other number
// means that the stream is not identified yet, not that it is invalid. The 64-bit parameter holds
// both signed and unsigned caps values.
std::optional<StreamKind> kind_of_payload_type(int64_t payload_type) {
  if (payload_type == 96 || payload_type == 97) return StreamKind::Video;
  if (payload_type == 111) return StreamKind::Audio;
  return std::nullopt;
}

std::optional<StreamKind> kind_of_encoding(std::string_view name) {
  if (name == "H264" || name == "H265" || name == "AV1") return StreamKind::Video;
  if (name == "OPUS") return StreamKind::Audio;
  return std::nullopt;
}

void free_weak_ref(gpointer data) {
  auto* weak = static_cast<GWeakRef*>(data);
  // GObject tracks the address of a weak reference, so it must be cleared before its memory is
  // released.
  g_weak_ref_clear(weak);
  delete weak;
}

std::optional<StreamKind> kind_of_probe_item(GstPadProbeInfo* info) {
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map{};
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
    // The mapped bytes are valid only until the unmap, so the kind is worked out in between.
    auto kind = stream_kind_of_packet(std::span<const uint8_t>(map.data, map.size));
    gst_buffer_unmap(buffer, &map);
    return kind;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return std::nullopt;
  GstCaps* caps = nullptr;
  // The caps still belong to the event, so they are only read here and not released.
  gst_event_parse_caps(event, &caps);
  return stream_kind_of_caps(caps);
}

GstClockTime running_time_of(GstPad* pad, GstClockTime pts) {
  // Gives a new reference to the stored segment event. The parsed segment points into that event,
  // so the release has to wait until the running time is computed.
  GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
  if (event == nullptr) return GST_CLOCK_TIME_NONE;
  const GstSegment* segment = nullptr;
  gst_event_parse_segment(event, &segment);
  GstClockTime running = segment->format == GST_FORMAT_TIME
                             ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts)
                             : GST_CLOCK_TIME_NONE;
  gst_event_unref(event);
  return running;
}

struct LateDropStart {
  GWeakRef jitterbuffer;
  bool first_seen = false;
};

void free_late_drop_start(gpointer data) {
  auto* start = static_cast<LateDropStart*>(data);
  g_weak_ref_clear(&start->jitterbuffer);
  delete start;
}

// The first packet a video jitter buffer lets out makes the stream's pad, and its push waits
// while the receiving branch is built; the packets behind it wait in the jitter buffer. Dropping
// late packets then would drop the key frame the stream starts with, and the picture would wait
// for the next one. So dropping starts with the first later packet that leaves on time (within
// twice the latency of its arrival): the backlog of the start is through.
GstPadProbeReturn start_dropping_once_on_time(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  auto* start = static_cast<LateDropStart*>(data);
  // The first timestamped buffer only sets the flag, because it is the one whose push waits for
  // the receiving branch. Judging starts with the second.
  if (!std::exchange(start->first_seen, true)) return GST_PAD_PROBE_OK;
  auto* jitterbuffer = static_cast<GstElement*>(g_weak_ref_get(&start->jitterbuffer));
  if (jitterbuffer == nullptr) return GST_PAD_PROBE_OK;
  bool on_time = false;
  // Without a clock lateness cannot be measured, so on_time stays false and the probe waits for a
  // later packet.
  if (GstClock* clock = gst_element_get_clock(jitterbuffer)) {
    const GstClockTime now = gst_clock_get_time(clock);
    const GstClockTime base = gst_element_get_base_time(jitterbuffer);
    const GstClockTime arrived = running_time_of(pad, GST_BUFFER_PTS(buffer));
    // The clock test keeps the unsigned subtraction from wrapping. If the latency were 100 ms, a
    // packet with running time 5.0 s would count as on time up to 5.2 s after the base time.
    on_time = now >= base && GST_CLOCK_TIME_IS_VALID(arrived) &&
              now - base <= arrived + 2 * static_cast<GstClockTime>(kReceiveLatencyMs) * GST_MSECOND;
    gst_object_unref(clock);
  }
  if (on_time) g_object_set(jitterbuffer, "drop-on-latency", TRUE, nullptr);
  gst_object_unref(jitterbuffer);
  // Removing the probe also runs free_late_drop_start, so start must not be used after this
  // return.
  return on_time ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_OK;
}

void start_dropping_when_caught_up(GstElement* jitterbuffer) {
  GstPtr<GstPad> src = adopt(gst_element_get_static_pad(jitterbuffer, "src"));
  if (!src) return;
  auto* start = new LateDropStart;
  g_weak_ref_init(&start->jitterbuffer, jitterbuffer);
  // The probe takes over start and frees it through the last argument.
  gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, start_dropping_once_on_time, start, free_late_drop_start);
}

// Stays until the stream is identified, then settles drop-on-latency once and goes away.
GstPadProbeReturn jitterbuffer_kind_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto kind = kind_of_probe_item(info);
  if (!kind) return GST_PAD_PROBE_OK;
  // Yields a strong reference, or null once the element is going away, so the element cannot
  // vanish during the calls below. It has to be released before returning.
  auto* jitterbuffer = static_cast<GstElement*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
  if (jitterbuffer == nullptr) return GST_PAD_PROBE_OK;
  g_object_set(jitterbuffer, "drop-on-latency", FALSE, nullptr);
  if (*kind == StreamKind::Video) start_dropping_when_caught_up(jitterbuffer);
  gst_object_unref(jitterbuffer);
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

std::optional<StreamKind> stream_kind_of_packet(std::span<const uint8_t> packet) {
  // The top two bits of the first byte must hold RTP version 2. The top bit of the second byte is
  // the marker, so it is masked off: 0xe0 becomes 96, which is video.
  if (packet.size() < 2 || (packet[0] & 0xc0) != 0x80) return std::nullopt;
  return kind_of_payload_type(packet[1] & 0x7f);
}

std::optional<StreamKind> stream_kind_of_caps(const GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return std::nullopt;
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  std::optional<int64_t> payload;
  gint signed_value = 0;
  guint unsigned_value = 0;
  if (gst_structure_get_int(structure, "payload", &signed_value)) {
    payload = signed_value;
  } else if (gst_structure_get_uint(structure, "payload", &unsigned_value)) {
    payload = unsigned_value;
  }
  // A known payload number decides at once. An unknown or out-of-range one is not final and falls
  // through to the encoding name.
  if (payload && *payload >= 0 && *payload < 256) {
    if (auto kind = kind_of_payload_type(*payload)) return kind;
  }
  const char* encoding = gst_structure_get_string(structure, "encoding-name");
  if (encoding == nullptr) return std::nullopt;
  return kind_of_encoding(encoding);
}

void configure_jitterbuffer(GstElement*, GstElement* jitterbuffer, guint, guint, gpointer) {
  if (jitterbuffer == nullptr || !GST_IS_ELEMENT(jitterbuffer)) return;
  g_object_set(jitterbuffer, "latency", kReceiveLatencyMs, nullptr);
  // Makes the jitter buffer announce lost packets downstream as events.
  g_object_set(jitterbuffer, "do-lost", TRUE, nullptr);
  g_object_set(jitterbuffer, "drop-on-latency", FALSE, nullptr);

  GstPtr<GstPad> sink = adopt(gst_element_get_static_pad(jitterbuffer, "sink"));
  if (!sink) return;
  // A strong reference would form a cycle, since the element owns the pad, the pad owns the probe
  // and the probe would own the element.
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, jitterbuffer);
  gst_pad_add_probe(sink.get(),
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    jitterbuffer_kind_probe, weak, free_weak_ref);
}

Status configure_rtpbin_with_mode(GstElement* webrtcbin, bool apply, std::optional<std::string_view> buffer_mode) {
  if (!apply) return {};
  g_object_set(webrtcbin, "latency", kReceiveLatencyMs, nullptr);
  if (!GST_IS_BIN(webrtcbin)) return fail("webrtcbin is not a GstBin");
  GstPtr<GstElement> rtpbin = adopt(gst_bin_get_by_name(GST_BIN(webrtcbin), "rtpbin"));
  if (!rtpbin) return fail("webrtcbin has no internal rtpbin");
  g_object_set(rtpbin.get(), "latency", kReceiveLatencyMs, "drop-on-latency", FALSE, nullptr);
  // Only jitter buffers created after this connection are configured, so this must run before the
  // first stream arrives.
  g_signal_connect(rtpbin.get(), "new-jitterbuffer", G_CALLBACK(configure_jitterbuffer), nullptr);

  // Only the exact text "none" has an effect. A missing rtcp-sync value is logged and still counts
  // as success, because reception can go on without it.
  if (buffer_mode && *buffer_mode == "none") {
    set_enum_by_text(G_OBJECT(rtpbin.get()), "buffer-mode", "none");
    if (!set_enum_by_text(G_OBJECT(rtpbin.get()), "rtcp-sync", "never")) {
      output::err_line("[rtp] this GStreamer has no rtcp-sync value never; rtpbin keeps its RTCP synchronisation");
    }
  }
  return {};
}

Status configure_rtpbin(GstElement* webrtcbin, bool apply) {
  if (!apply) return {};
  auto mode = env_text("TANDOR_RTP_BUFFER_MODE");
  // The view borrows from mode, which lives until the call returns.
  return configure_rtpbin_with_mode(webrtcbin, apply, mode ? std::optional<std::string_view>(*mode) : std::nullopt);
}

}  // namespace tandor::engine
