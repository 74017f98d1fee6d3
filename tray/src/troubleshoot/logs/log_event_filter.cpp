/*
 * Rebuilds one parsed log line from fixed word lists, so that whatever is not recognised is left
 * out instead of copied. sanitize_log_event checks the outer members, then filter_payload picks a
 * rule by the event's name. Session ids, state words and ICE events must satisfy their rule
 * completely, while general events are filtered member by member. An empty result from
 * filter_payload drops the whole line; inside filter_general it costs just the one member. Nothing
 * is remembered from one line to the next.
 */
#include "tray/src/troubleshoot/logs/log_event_filter.hpp"

#include <algorithm>
#include <array>

#include "tray/src/troubleshoot/logs/media_log_files.hpp"

namespace tandor::tray {
namespace {

using json::Value;

// The payload itself is level 0, so an object at level 8 comes back empty because its members
// would be level 9. This bounds the recursion on deeply nested input.
constexpr int kMaxPayloadDepth = 8;

constexpr std::array<std::string_view, 10> kStateWords{"New",    "Checking",     "Connected", "Completed", "Failed",
                                                       "Disconnected", "Closed", "Gathering", "Complete", "Connecting"};
constexpr std::array<std::string_view, 11> kStageNames{
    "joining-room", "exchanging-stream-details", "finding-direct-route", "securing-connection",
    "starting-video-and-audio", "connected", "failed-signaling", "failed-room", "failed-negotiation",
    "failed-network", "failed-playback"};
// Texts accepted for a payload member called "event". The line's own event name is checked in
// filter_payload against other names.
constexpr std::array<std::string_view, 17> kStageEvents{
    "watch-started", "stream-info", "sdp-offer-received", "sdp-offer-installed", "sdp-answer-installed",
    "ice-gathering", "ice-checking", "ice-connected", "peer-connected", "first-video-frame", "signaling-failed",
    "room-failed", "negotiation-failed", "network-failed", "playback-failed", "pad-added", "receive-branch-ready"};
constexpr std::array<std::string_view, 4> kEncodings{"AV1", "H264", "H265", "OPUS"};
// Events whose payload goes through filter_general. A name that is neither here nor handled
// directly in filter_payload loses its whole line, so a new kind of event must be added in one of
// the two.
constexpr std::array<std::string_view, 11> kGeneralEvents{
    "connection-stage", "media-progress",     "webrtc-stats",       "pad-added",
    "encoder-gop",      "pipeline-eos",       "operation-started",  "operation-finished",
    "playout-correction", "receive-branch-ready", "pipeline-latency-recalculated"};
// Member names kept at any depth of a general payload. A name added here lets its numbers,
// booleans and nulls through; text also needs a rule in filter_general. Keep the array size equal
// to the number of entries, since spare slots would be empty texts that listed() could match.
constexpr std::array<std::string_view, 66> kAllowedNames{
    "rtp", "audio", "bytes", "depay", "event", "stage", "parsed", "pts_ms", "buffers", "decoded", "element",
    "factory", "success", "encoding", "fir_sent", "pli_sent", "progress", "audio_rtp", "jitter_ms", "keyframes",
    "nack_sent", "offset_ms", "operation", "silent_ms", "elapsed_ms", "sampled_ms", "audio_depay", "duration_ms",
    "av_offset_ms", "fir_received", "packets_late", "packets_lost", "packets_sent", "pli_received", "audio_decoded",
    "inbound_audio", "inbound_video", "nack_received", "rtx_requested", "rtx_succeeded", "ui_responsive",
    "outbound_audio", "outbound_video", "queue_overruns", "sampled_frames", "active_gop_size", "sink_latency_ms",
    "audio_sink_input", "packets_received", "packets_repaired", "video_sink_input", "buffer_running_ms",
    "measured_gop_size", "packets_discarded", "previous_stage_ms", "packets_duplicated", "payload_bytes_sent",
    "observed_running_ms", "unclassified_streams", "payload_bytes_received", "jitterbuffer_rtx_rtt_ms",
    "jitterbuffer_packets_lost", "jitterbuffer_avg_jitter_ms", "jitterbuffer_packets_pushed",
    "jitterbuffer_rtx_per_packet", "jitterbuffer_packets_duplicated"};
// "unknown" is itself a listed word here and in the next three lists but not in the actions: a
// candidate that says so is kept, while one with a missing or different word is refused.
constexpr std::array<std::string_view, 5> kKinds{"host", "srflx", "prflx", "relay", "unknown"};
constexpr std::array<std::string_view, 3> kTransports{"udp", "tcp", "unknown"};
constexpr std::array<std::string_view, 4> kFamilies{"ipv4", "ipv6", "mdns", "unknown"};
constexpr std::array<std::string_view, 6> kScopes{"loopback", "link-local", "private", "shared", "public", "unknown"};
constexpr std::array<std::string_view, 8> kActions{"gathered", "signalled", "submitted", "submission-completed",
                                                   "submission-failed", "signalling-closed", "end-of-candidates",
                                                   "invalid"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Empty for a missing member, a value that is not text, or a word outside the list, so callers can
// hand over the result of find() unchecked.
template <std::size_t N>
std::optional<std::string> listed_text(const Value* value, const std::array<std::string_view, N>& list) {
  if (value == nullptr || !value->is_string() || !listed(list, value->as_string())) return std::nullopt;
  return value->as_string();
}

// The digits after the prefix are limited to ten but not read as a number: "host-viewer-12"
// passes, "host-viewer-" and "host-viewer-1a" do not.
bool is_role(std::string_view role) {
  if (role == "host" || role == "send" || role == "recv" || role == "watch" || role == "loopback") return true;
  constexpr std::string_view kPrefix = "host-viewer-";
  if (!role.starts_with(kPrefix)) return false;
  auto digits = role.substr(kPrefix.size());
  return !digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// For names that cannot be listed in advance. Dots, colons, slashes and spaces are refused, so a
// sentence, a path or a dotted address does not get through.
bool is_name_token(std::string_view text) {
  return !text.empty() && text.size() <= 80 &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

// Recurses through objects and keeps what is allowed: {"stage": "connected", "note": "x"} becomes
// {"stage": "connected"}. A refused member disappears without affecting its neighbours, and an
// object that loses all its members stays as an empty object.
std::optional<Value> filter_general(const Value& value, std::string_view name, int level) {
  if (level > kMaxPayloadDepth) return std::nullopt;
  if (value.is_null() || value.is_bool() || value.is_number()) return value;
  // A nested array costs its member; an array as the whole payload costs the line.
  if (value.is_array()) return std::nullopt;
  if (value.is_string()) {
    const std::string& text = value.as_string();
    // Text is judged together with the member name that holds it, so "H264" passes under
    // "encoding" but not under "buffers", although both names are allowed.
    const bool passes = (name == "stage" && listed(kStageNames, text)) || (name == "event" && listed(kStageEvents, text)) ||
                        ((name == "element" || name == "factory" || name == "operation") && is_name_token(text)) ||
                        (name == "encoding" && listed(kEncodings, text));
    if (!passes) return std::nullopt;
    return value;
  }
  Value::Object kept;
  for (const auto& member : value.as_object()) {
    if (!listed(kAllowedNames, member.key)) continue;
    if (auto filtered = filter_general(member.value, member.key, level + 1)) kept.emplace_back(member.key, std::move(*filtered));
  }
  return Value::object(std::move(kept));
}

// Copies four classifying words into a new object; whatever else the candidate carries stays
// behind. One missing or unlisted word refuses the candidate.
std::optional<Value::Object> filter_candidate(const Value* candidate) {
  if (candidate == nullptr || !candidate->is_object()) return std::nullopt;
  auto kind = listed_text(candidate->find("kind"), kKinds);
  auto transport = listed_text(candidate->find("transport"), kTransports);
  auto family = listed_text(candidate->find("family"), kFamilies);
  auto scope = listed_text(candidate->find("scope"), kScopes);
  if (!kind || !transport || !family || !scope) return std::nullopt;
  return Value::Object{{"kind", Value::string(*kind)},
                       {"transport", Value::string(*transport)},
                       {"family", Value::string(*family)},
                       {"scope", Value::string(*scope)}};
}

// Accepts up to the largest 32-bit value: 4294967295 passes, 4294967296 gives nothing.
std::optional<std::uint64_t> small_unsigned(const Value* value) {
  if (value == nullptr || !value->is_unsigned() || value->as_unsigned() > 4294967295u) return std::nullopt;
  return value->as_unsigned();
}

// Unlike filter_general, this refuses the whole event when a required member is missing or wrong.
std::optional<Value> filter_ice(std::string_view event, const Value& payload) {
  if (event == "ice-route") {
    const Value* selected = payload.find("selected");
    if (selected == nullptr || !selected->is_bool()) return std::nullopt;
    // Without a selected route, "local" and "remote" are left out even if the payload has them.
    if (!selected->as_bool()) return Value::object({{"selected", Value::boolean(false)}});
    auto local = filter_candidate(payload.find("local"));
    auto remote = filter_candidate(payload.find("remote"));
    if (!local || !remote) return std::nullopt;
    return Value::object({{"selected", Value::boolean(true)},
                          {"local", Value::object(std::move(*local))},
                          {"remote", Value::object(std::move(*remote))}});
  }
  if (event == "ice-runtime") {
    Value::Object versions;
    for (std::string_view key : {"gst_major", "gst_minor", "gst_micro", "gst_nano"}) {
      auto number = small_unsigned(payload.find(key));
      if (!number) return std::nullopt;
      versions.emplace_back(std::string(key), Value::unsigned_integer(*number));
    }
    return Value::object(std::move(versions));
  }
  // What remains is "ice-candidate", since filter_payload calls this for three names only. Here
  // the payload itself is the candidate, and its direction, action and mline are added to the four
  // filtered words.
  auto candidate = filter_candidate(&payload);
  if (!candidate) return std::nullopt;
  const Value* direction = payload.find("direction");
  if (direction == nullptr || !direction->is_string() ||
      (direction->as_string() != "local" && direction->as_string() != "remote")) {
    return std::nullopt;
  }
  auto action = listed_text(payload.find("action"), kActions);
  auto mline = small_unsigned(payload.find("mline"));
  if (!action || !mline) return std::nullopt;
  candidate->emplace_back("direction", *direction);
  candidate->emplace_back("action", Value::string(*action));
  candidate->emplace_back("mline", Value::unsigned_integer(*mline));
  return Value::object(std::move(*candidate));
}

std::optional<Value> filter_payload(std::string_view event, const Value& payload) {
  if (event == "diagnostic-session") {
    const Value* id = payload.find("id");
    if (id == nullptr || !id->is_string() || !is_support_reference(id->as_string())) return std::nullopt;
    return Value::object({{"id", *id}});
  }
  if (event == "ice-state" || event == "ice-gathering-state" || event == "peer-connection-state") {
    if (!payload.is_string() || !listed(kStateWords, payload.as_string())) return std::nullopt;
    return payload;
  }
  if (event == "ice-candidate" || event == "ice-route" || event == "ice-runtime") {
    if (!payload.is_object()) return std::nullopt;
    return filter_ice(event, payload);
  }
  // The empty name matches none of the text rules, so a payload that is bare text is refused,
  // while a bare number, boolean or null passes.
  if (listed(kGeneralEvents, event)) return filter_general(payload, "", 0);
  return std::nullopt;
}

}  // namespace

bool is_support_reference(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Upper case is refused here, unlike in is_support_reference, so the two checks are not
// interchangeable.
bool is_report_id(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<Value> sanitize_log_event(const Value& line) {
  if (!line.is_object()) return std::nullopt;
  const Value* event = line.find("event");
  const Value* role = line.find("role");
  const Value* at = line.find("at_unix_ms");
  if (event == nullptr || !event->is_string()) return std::nullopt;
  if (role == nullptr || !role->is_string() || !is_role(role->as_string())) return std::nullopt;
  if (at == nullptr || !at->is_unsigned()) return std::nullopt;
  const Value* build = line.find("build");
  const Value* payload = line.find("payload");
  // A missing payload counts as null: general events keep it as a null payload, while the state
  // and ICE events refuse it.
  static const Value kNull;
  // This must succeed before the output is built, because the event name is then copied as it
  // stands; filter_payload is what limits it to known names.
  auto filtered = filter_payload(event->as_string(), payload != nullptr ? *payload : kNull);
  if (!filtered) return std::nullopt;
  Value::Object out;
  out.emplace_back("at_unix_ms", *at);
  out.emplace_back("event", *event);
  out.emplace_back("role", *role);
  // A missing or malformed build does not cost the line; it is replaced by "unknown".
  out.emplace_back("build", build != nullptr && build->is_string() && is_build_id(build->as_string())
                                ? *build
                                : Value::string("unknown"));
  out.emplace_back("payload", std::move(*filtered));
  // Optional: a value of another type is left out and the line is still kept.
  if (const Value* elapsed = line.find("elapsed_ms"); elapsed != nullptr && elapsed->is_unsigned()) {
    out.emplace_back("elapsed_ms", *elapsed);
  }
  return Value::object(std::move(out));
}

}  // namespace tandor::tray
