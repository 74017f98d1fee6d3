/*
 * Reduces one stats reply to two JSON payloads and hands them to the event writer. The request
 * travels inside the promise; when that is answered, on_stats_answer passes both to
 * poll_webrtc_stats. From there one path sums the RTP records by direction and media kind, and the
 * other follows ids from the selected pair to its two candidates. The reply is a structure whose
 * fields are structures too, and the helpers return pointers and views borrowed from it, so they
 * must not be kept once the promise lets go of the reply.
 */
#include "engine/src/media_diagnostics/webrtc_stats.hpp"

#include <gst/webrtc/webrtc.h>

#include <string_view>
#include <unordered_map>

#include "common/json/writer.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"

namespace tandor::engine {

namespace {

constexpr double kNanosPerMilli = 1'000'000.0;

// GStreamer's typed getters fail unless the field has exactly the asked type, so the 64-bit read
// is tried first and the 32-bit one second. A missing field, or a signed one, gives 0 and cannot
// be told from a real zero.
uint64_t stats_u64(const GstStructure* stats, const char* name) {
  if (guint64 wide = 0; gst_structure_get_uint64(stats, name, &wide)) return wide;
  if (guint narrow = 0; gst_structure_get_uint(stats, name, &narrow)) return narrow;
  return 0;
}

// Keeps the sign, so a negative count lowers the running sum. An unsigned field matches neither
// getter and reads as 0.
int64_t stats_i64(const GstStructure* stats, const char* name) {
  if (gint64 wide = 0; gst_structure_get_int64(stats, name, &wide)) return wide;
  if (gint narrow = 0; gst_structure_get_int(stats, name, &narrow)) return narrow;
  return 0;
}

double stats_f64(const GstStructure* stats, const char* name) {
  if (double value = 0.0; gst_structure_get_double(stats, name, &value)) return value;
  return 0.0;
}

// The view points into the structure's own string: copy it if it has to outlive `stats`.
std::optional<std::string_view> stats_text(const GstStructure* stats, const char* name) {
  const char* text = gst_structure_get_string(stats, name);
  if (text == nullptr) return std::nullopt;
  return std::string_view(text);
}

// The field's structure, borrowed from `parent`; nothing for any other value.
const GstStructure* nested_structure(const GstStructure* parent, const char* name) {
  const GValue* value = gst_structure_get_value(parent, name);
  if (value == nullptr || !GST_VALUE_HOLDS_STRUCTURE(value)) return nullptr;
  return gst_value_get_structure(value);
}

// Visits in field order, which the callers' first-wins and last-wins rules depend on. Fields that
// hold no structure are skipped, and there is no way to stop early.
template <class Visit>
void for_each_stats_structure(const GstStructure* reply, Visit&& visit) {
  int count = gst_structure_n_fields(reply);
  for (int i = 0; i < count; ++i) {
    const char* name = gst_structure_nth_field_name(reply, static_cast<guint>(i));
    if (const GstStructure* stats = nested_structure(reply, name)) visit(name, stats);
  }
}

// An empty result compares unequal to every enum value, so a record without a readable type is
// passed over by add_rtp_record without a check of its own.
std::optional<GstWebRTCStatsType> stats_type(const GstStructure* stats) {
  gint type = 0;
  if (!gst_structure_get_enum(stats, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type)) return std::nullopt;
  return static_cast<GstWebRTCStatsType>(type);
}

// Touches only A to Z, so the result does not depend on the process locale and other bytes pass
// through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A "kind" text is taken as it is; otherwise the codec record's mime type before the "/".
std::optional<std::string> media_kind(const GstStructure* reply, const GstStructure* stats) {
  if (auto kind = stats_text(stats, "kind")) return std::string(*kind);
  auto codec_id = stats_text(stats, "codec-id");
  if (!codec_id) return std::nullopt;
  // Here the codec id is used directly as a field name of the reply, not matched against the
  // records' "id" text as in index_by_id. The temporary string supplies the terminating zero and
  // lives until the call returns.
  const GstStructure* codec = nested_structure(reply, std::string(*codec_id).c_str());
  if (codec == nullptr) return std::nullopt;
  auto mime = stats_text(codec, "mime-type");
  if (!mime) return std::nullopt;
  // "VIDEO/H264" gives "video". Without a "/", find returns npos and substr keeps the whole text.
  return ascii_lower(mime->substr(0, mime->find('/')));
}

// Counters add up over the records of one kind, while jitter and the round trip are overwritten.
// Two records with 100 and 50 packets and jitters of 0.002 and 0.004 s leave 150 packets and 4 ms.
void add_inbound(RtpInboundTotals& totals, const GstStructure* stats) {
  totals.packets_received += stats_u64(stats, "packets-received");
  totals.payload_bytes_received += stats_u64(stats, "bytes-received");
  totals.packets_lost += stats_i64(stats, "packets-lost");
  totals.packets_repaired += stats_u64(stats, "packets-repaired");
  totals.packets_discarded += stats_u64(stats, "packets-discarded");
  totals.packets_duplicated += stats_u64(stats, "packets-duplicated");
  // Seconds to milliseconds. Assigned because jitters of separate streams do not sum to anything
  // useful; a later record without the field sets it back to 0.
  totals.jitter_ms = stats_f64(stats, "jitter") * 1000.0;
  totals.nack_sent += stats_u64(stats, "nack-count");
  totals.pli_sent += stats_u64(stats, "pli-count");
  totals.fir_sent += stats_u64(stats, "fir-count");
  const GstStructure* jb = nested_structure(stats, "gst-rtpjitterbuffer-stats");
  // Leaves the jitter buffer values gathered from earlier records as they are.
  if (jb == nullptr) return;
  totals.rtx_requested += stats_u64(jb, "rtx-count");
  totals.rtx_succeeded += stats_u64(jb, "rtx-success-count");
  totals.packets_late += stats_u64(jb, "num-late");
  totals.jitterbuffer_packets_pushed += stats_u64(jb, "num-pushed");
  totals.jitterbuffer_packets_lost += stats_u64(jb, "num-lost");
  totals.jitterbuffer_packets_duplicated += stats_u64(jb, "num-duplicates");
  // Nanoseconds to milliseconds: 2,500,000 becomes 2.5.
  totals.jitterbuffer_avg_jitter_ms = static_cast<double>(stats_u64(jb, "avg-jitter")) / kNanosPerMilli;
  totals.jitterbuffer_rtx_per_packet = stats_f64(jb, "rtx-per-packet");
  totals.jitterbuffer_rtx_rtt_ms = static_cast<double>(stats_u64(jb, "rtx-rtt")) / kNanosPerMilli;
}

// Reads the same "nack-count", "pli-count" and "fir-count" fields as add_inbound, but on a sending
// stream they count requests that came in from the other end.
void add_outbound(RtpOutboundTotals& totals, const GstStructure* stats) {
  totals.packets_sent += stats_u64(stats, "packets-sent");
  totals.payload_bytes_sent += stats_u64(stats, "bytes-sent");
  totals.nack_received += stats_u64(stats, "nack-count");
  totals.pli_received += stats_u64(stats, "pli-count");
  totals.fir_received += stats_u64(stats, "fir-count");
}

void add_rtp_record(WebRtcStatsTotals& totals, const GstStructure* reply, const GstStructure* stats) {
  auto type = stats_type(stats);
  bool inbound = type == GST_WEBRTC_STATS_INBOUND_RTP;
  if (!inbound && type != GST_WEBRTC_STATS_OUTBOUND_RTP) return;
  auto kind = media_kind(reply, stats);
  bool video = kind == "video";
  // An absent kind differs from both texts and lands here too. The comparison is case-sensitive,
  // so a "kind" field must already be lower case, unlike a mime type, which media_kind lowers.
  if (!video && kind != "audio") {
    totals.unclassified += 1;
    return;
  }
  if (inbound) {
    // The totals come into being with the first matching record. A direction and kind that never
    // appeared stays empty and is written as null, which keeps "no such stream" apart from "a
    // stream with zero packets".
    auto& slot = video ? totals.inbound_video : totals.inbound_audio;
    add_inbound(slot ? *slot : slot.emplace(), stats);
  } else {
    auto& slot = video ? totals.outbound_video : totals.outbound_audio;
    add_outbound(slot ? *slot : slot.emplace(), stats);
  }
}

void write_inbound(json::Writer& out, const RtpInboundTotals& t) {
  out.begin_object();
  out.key("packets_received").unsigned_integer(t.packets_received);
  out.key("payload_bytes_received").unsigned_integer(t.payload_bytes_received);
  out.key("packets_lost").signed_integer(t.packets_lost);
  out.key("packets_repaired").unsigned_integer(t.packets_repaired);
  out.key("packets_discarded").unsigned_integer(t.packets_discarded);
  out.key("packets_duplicated").unsigned_integer(t.packets_duplicated);
  out.key("jitter_ms").floating(t.jitter_ms);
  out.key("nack_sent").unsigned_integer(t.nack_sent);
  out.key("pli_sent").unsigned_integer(t.pli_sent);
  out.key("fir_sent").unsigned_integer(t.fir_sent);
  out.key("rtx_requested").unsigned_integer(t.rtx_requested);
  out.key("rtx_succeeded").unsigned_integer(t.rtx_succeeded);
  out.key("packets_late").unsigned_integer(t.packets_late);
  out.key("jitterbuffer_packets_pushed").unsigned_integer(t.jitterbuffer_packets_pushed);
  out.key("jitterbuffer_packets_lost").unsigned_integer(t.jitterbuffer_packets_lost);
  out.key("jitterbuffer_packets_duplicated").unsigned_integer(t.jitterbuffer_packets_duplicated);
  out.key("jitterbuffer_avg_jitter_ms").floating(t.jitterbuffer_avg_jitter_ms);
  out.key("jitterbuffer_rtx_per_packet").floating(t.jitterbuffer_rtx_per_packet);
  out.key("jitterbuffer_rtx_rtt_ms").floating(t.jitterbuffer_rtx_rtt_ms);
  out.end_object();
}

void write_outbound(json::Writer& out, const RtpOutboundTotals& t) {
  out.begin_object();
  out.key("packets_sent").unsigned_integer(t.packets_sent);
  out.key("payload_bytes_sent").unsigned_integer(t.payload_bytes_sent);
  out.key("nack_received").unsigned_integer(t.nack_received);
  out.key("pli_received").unsigned_integer(t.pli_received);
  out.key("fir_received").unsigned_integer(t.fir_received);
  out.end_object();
}

// Writes the key even when there are no totals, so readers find the same four stream keys in each
// payload.
template <class Totals, class Write>
void write_optional_totals(json::Writer& out, const char* key, const std::optional<Totals>& totals, Write write) {
  out.key(key);
  if (totals) {
    write(out, *totals);
  } else {
    out.null();
  }
}

void write_route_end(json::Writer& out, const char* key, const CandidateClass& end) {
  out.key(key).begin_object();
  out.key("kind").string(class_name(end.type));
  out.key("transport").string(class_name(end.transport));
  out.key("family").string(class_name(end.family));
  out.key("scope").string(class_name(end.scope));
  out.end_object();
}

using StatsIndex = std::unordered_map<std::string, const GstStructure*>;

// Keys each record by its "id" text, or by its field name when that is missing or empty. If two
// records share an id the later one replaces the earlier. The pointers are borrowed, so the index
// must not outlive `reply`.
StatsIndex index_by_id(const GstStructure* reply) {
  StatsIndex index;
  for_each_stats_structure(reply, [&](const char* field, const GstStructure* stats) {
    auto id = stats_text(stats, "id");
    index[std::string(id && !id->empty() ? *id : std::string_view(field))] = stats;
  });
  return index;
}

// An absent id and an unknown id both give null, which lets read_ice_route chain lookups without
// testing each step.
const GstStructure* find_by_id(const StatsIndex& index, std::optional<std::string_view> id) {
  if (!id) return nullptr;
  auto found = index.find(std::string(*id));
  return found == index.end() ? nullptr : found->second;
}

// With several transports several records name a selected pair; the first in reply order wins.
std::optional<std::string_view> selected_pair_id(const GstStructure* reply) {
  std::optional<std::string_view> selected;
  for_each_stats_structure(reply, [&](const char*, const GstStructure* stats) {
    // The walk cannot be cut short, so once a pair is found the remaining records are ignored
    // here. Empty ids do not count as found, and a later record may still supply one.
    if (selected) return;
    auto id = stats_text(stats, "selected-candidate-pair-id");
    if (id && !id->empty()) selected = id;
  });
  return selected;
}

void on_stats_answer(GstPromise* promise, gpointer data) {
  poll_webrtc_stats(*static_cast<const StatsRequest*>(data), promise);
}

void delete_request(gpointer data) { delete static_cast<StatsRequest*>(data); }

}  // namespace

WebRtcStatsTotals read_webrtc_stats_totals(const GstStructure* reply) {
  WebRtcStatsTotals totals;
  for_each_stats_structure(reply, [&](const char*, const GstStructure* stats) { add_rtp_record(totals, reply, stats); });
  return totals;
}

// Goes from the selected pair's id to the pair record, then to the local and remote candidate
// records it names.
IceRoute read_ice_route(const GstStructure* reply) {
  StatsIndex index = index_by_id(reply);
  const GstStructure* pair = find_by_id(index, selected_pair_id(reply));
  if (pair == nullptr) return {};
  const GstStructure* local = find_by_id(index, stats_text(pair, "local-candidate-id"));
  const GstStructure* remote = find_by_id(index, stats_text(pair, "remote-candidate-id"));
  // One known end is not enough: a half route is reported as not selected, which keeps both ends
  // present exactly when `selected` is true.
  if (local == nullptr || remote == nullptr) return {};
  return IceRoute{.selected = true, .local = read_candidate_stats(local), .remote = read_candidate_stats(remote)};
}

std::string webrtc_stats_payload(const WebRtcStatsTotals& totals) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  write_optional_totals(out, "inbound_video", totals.inbound_video, write_inbound);
  write_optional_totals(out, "outbound_video", totals.outbound_video, write_outbound);
  write_optional_totals(out, "inbound_audio", totals.inbound_audio, write_inbound);
  write_optional_totals(out, "outbound_audio", totals.outbound_audio, write_outbound);
  // Appears only when something was left out of the four totals.
  if (totals.unclassified != 0) out.key("unclassified_streams").unsigned_integer(totals.unclassified);
  out.end_object();
  return text;
}

// Without a selected pair the object holds just "selected" with false.
std::string ice_route_payload(const IceRoute& route) {
  std::string text;
  json::Writer out(text);
  out.begin_object();
  out.key("selected").boolean(route.selected);
  if (route.local) write_route_end(out, "local", *route.local);
  if (route.remote) write_route_end(out, "remote", *route.remote);
  out.end_object();
  return text;
}

void poll_webrtc_stats(const StatsRequest& request, GstPromise* promise) {
  // The promise is already answered here, so waiting only reads its result.
  if (request.running->load() && gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    // A promise can be replied with no structure, hence the null test. The reply still belongs to
    // the promise, so both payloads are built before this function returns.
    if (const GstStructure* reply = gst_promise_get_reply(promise)) {
      emit_serialized_event("webrtc-stats", request.role, webrtc_stats_payload(read_webrtc_stats_totals(reply)));
      emit_serialized_event("ice-route", request.role, ice_route_payload(read_ice_route(reply)));
    }
  }
  // Placed outside the conditions, so that stopped, failed and empty answers clear the flag too,
  // and after the events, so that it drops only when this answer has been dealt with.
  request.stats_in_flight->store(false);
}

// The callback takes a single pointer, so the request moves to the heap and the promise owns it:
// delete_request runs when the promise is freed. The shared pointers inside keep both flags alive
// until then.
GstPromise* new_webrtc_stats_promise(StatsRequest request) {
  return gst_promise_new_with_change_func(on_stats_answer, new StatsRequest(std::move(request)), delete_request);
}

}  // namespace tandor::engine
