#include "engine/src/webrtc/peer_element.hpp"

#include <gst/sdp/sdp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fmt/format.h>

#include "common/environment.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/src/media/ice_candidate.hpp"
#include "engine/src/webrtc/candidate_reach.hpp"
#include "engine/src/webrtc/dtls_certificate.hpp"
#include "engine/src/webrtc/ice_agent_settings.hpp"
#include "engine/src/gst/gobject_context.hpp"

namespace tandor::engine::webrtc {

namespace {

bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool valid_stun_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string_view inner = host.substr(1, host.size() - 2);
    return !inner.empty() && inner.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  return !host.empty() && std::all_of(host.begin(), host.end(), is_host_character);
}

bool valid_port(std::string_view text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() && text.size() <= 5 &&
         value >= 1 && value <= 65535;
}

bool valid_stun_server(std::string_view value) {
  constexpr std::string_view kScheme = "stun://";
  if (!value.starts_with(kScheme)) return false;
  std::string_view rest = value.substr(kScheme.size());
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return false;
  return valid_stun_host(rest.substr(0, colon)) && valid_port(rest.substr(colon + 1));
}

Error invalid_stun_setting() {
  return Error(fmt::format("{} must be empty or of the form stun://host:port", kStunServerVariable));
}

Result<std::optional<std::string>> stun_server_from_environment() {
  std::optional<std::string> value = env_text(kStunServerVariable);
  if (!value && env_is_set(kStunServerVariable)) return fail(invalid_stun_setting());
  return stun_server_setting(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

Error missing_webrtcbin() {
  GstElementFactory* factory = gst_element_factory_find("webrtcbin");
  if (factory == nullptr) return Error("webrtcbin missing").caused_by(Error("no element factory named webrtcbin"));
  gst_object_unref(factory);
  return Error("webrtcbin missing").caused_by(Error("the webrtcbin factory could not create an element"));
}

// The first event of a local candidate: only a candidate with a known address family counts
// as gathered.
CandidateAction local_candidate_action(const ParsedCandidate& parsed) {
  if (const auto* found = std::get_if<CandidateClass>(&parsed)) {
    return found->family != CandidateFamily::Unknown ? CandidateAction::Gathered : CandidateAction::Invalid;
  }
  if (std::holds_alternative<EndOfCandidates>(parsed)) return CandidateAction::EndOfCandidates;
  return CandidateAction::Invalid;
}

CandidateAction remote_candidate_action(const ParsedCandidate& parsed) {
  if (std::holds_alternative<CandidateClass>(parsed)) return CandidateAction::Signalled;
  if (std::holds_alternative<EndOfCandidates>(parsed)) return CandidateAction::EndOfCandidates;
  return CandidateAction::Invalid;
}

struct IceCandidateForwarder {
  async::UnboundedSender<signal::message::Signal> outgoing;
  std::string peer;
  IceCandidateLogger logger;
};

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  if (candidate == nullptr) {
    output::err_line("[webrtc] malformed ICE candidate callback");
    return;
  }
  const auto& forwarder = *static_cast<IceCandidateForwarder*>(data);
  ParsedCandidate parsed = parse_ice_candidate(candidate);
  emit_ice_candidate_event(forwarder.logger, CandidateDirection::Local, local_candidate_action(parsed), mline, parsed);
  if (!worth_offering(parsed)) return;
  signal::message::Signal message = signal::message::Ice{forwarder.peer, mline, candidate};
  bool sent = forwarder.outgoing.send(std::move(message));
  emit_ice_candidate_event(forwarder.logger, CandidateDirection::Local,
                           sent ? CandidateAction::Signalled : CandidateAction::SignallingClosed, mline, parsed);
}

std::string promise_failure_reason(GstPromiseResult result) {
  switch (result) {
    case GST_PROMISE_RESULT_INTERRUPTED: return "Interrupted";
    case GST_PROMISE_RESULT_EXPIRED: return "Expired";
    case GST_PROMISE_RESULT_PENDING: return "Other(Pending)";
    case GST_PROMISE_RESULT_REPLIED: return "Other(Replied)";
  }
  return fmt::format("Other({})", static_cast<int>(result));
}

// GStreamer's SDP parser skips every line it does not understand, so any text would parse;
// a description starts with its version line.
bool parses_as_sdp(std::string_view sdp, GstSDPMessage* message) {
  if (!sdp.starts_with("v=")) return false;
  return gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), static_cast<guint>(sdp.size()),
                                      message) == GST_SDP_OK;
}

// A remote candidate waiting for its turn; it holds the element until then.
struct HeldCandidate {
  GstElement* webrtcbin;
  guint mline;
  std::string candidate;
  IceCandidateLogger logger;
};

constexpr const char* kHeldMark = "tandor-held-candidates";

void submit_remote_candidate(GstElement* webrtcbin, guint mline, const std::string& candidate,
                             const IceCandidateLogger& logger) {
  ParsedCandidate parsed = parse_ice_candidate(candidate);
  emit_ice_candidate_event(logger, CandidateDirection::Remote, CandidateAction::Submitted, mline, parsed);
  // The end marker goes on as it came; webrtcbin reads anything but a candidate line as the end.
  g_signal_emit_by_name(webrtcbin, "add-ice-candidate", mline, candidate.c_str());
}

gboolean release_held_candidate(GstClock*, GstClockTime, GstClockID, gpointer data) {
  const auto& held = *static_cast<HeldCandidate*>(data);
  submit_remote_candidate(held.webrtcbin, held.mline, held.candidate, held.logger);
  return TRUE;
}

void free_held_candidate(gpointer data) {
  auto* held = static_cast<HeldCandidate*>(data);
  gst_object_unref(held->webrtcbin);
  delete held;
}

// Submits the candidate after `delay`, on the system clock's thread; webrtcbin takes candidates
// from any thread. `delay` keeps candidates held together in the order they came.
void submit_later(GstElement* webrtcbin, guint mline, std::string candidate, const IceCandidateLogger& logger,
                  std::chrono::milliseconds delay) {
  g_object_set_data(G_OBJECT(webrtcbin), kHeldMark, GINT_TO_POINTER(1));
  auto* held = new HeldCandidate{GST_ELEMENT(gst_object_ref(webrtcbin)), mline, std::move(candidate), logger};
  GstClock* clock = gst_system_clock_obtain();
  const auto wait = static_cast<GstClockTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count());
  GstClockID id = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock) + wait);
  if (gst_clock_id_wait_async(id, release_held_candidate, held, free_held_candidate) != GST_CLOCK_OK) {
    submit_remote_candidate(held->webrtcbin, held->mline, held->candidate, held->logger);
    free_held_candidate(held);
  }
  gst_clock_id_unref(id);
  gst_object_unref(clock);
}

}  // namespace

Result<std::optional<std::string>> stun_server_setting(std::optional<std::string_view> value) {
  if (!value) return std::string(kDefaultStunServer);
  if (value->empty()) return std::nullopt;
  if (!valid_stun_server(*value)) return fail(invalid_stun_setting());
  return std::string(*value);
}

Result<std::optional<std::string>> configured_stun_server() { return stun_server_from_environment(); }

Result<GstPtr<GstElement>> make_webrtcbin(std::string_view name) {
  auto stun = stun_server_from_environment();
  if (!stun) return fail(std::move(stun.error()));
  // Its transports must find the process's certificate in place.
  use_quick_dtls_certificate();
  std::string element_name(name);
  GstElement* created = gst_element_factory_make("webrtcbin", element_name.c_str());
  if (created == nullptr) return fail(missing_webrtcbin());
  auto webrtcbin = adopt(GST_ELEMENT(gst_object_ref_sink(created)));
  apply_bundle_policy(webrtcbin.get());
  apply_ice_agent_settings(webrtcbin.get());
  if (*stun) g_object_set(webrtcbin.get(), "stun-server", (*stun)->c_str(), nullptr);
  return webrtcbin;
}

void apply_bundle_policy(GstElement* webrtcbin) { set_enum_by_text(G_OBJECT(webrtcbin), "bundle-policy", "max-bundle"); }

void enable_transceiver_nack(GstWebRTCRTPTransceiver* transceiver) {
  if (has_property(G_OBJECT(transceiver), "do-nack")) g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

void connect_ice_candidate_handler(GstElement* webrtcbin, async::UnboundedSender<signal::message::Signal> outgoing,
                                   std::string peer, IceCandidateLogger logger) {
  auto forwarder = std::make_unique<IceCandidateForwarder>(
      IceCandidateForwarder{std::move(outgoing), std::move(peer), std::move(logger)});
  connect_with_context(webrtcbin, "on-ice-candidate", G_CALLBACK(on_ice_candidate), std::move(forwarder));
}

void add_remote_ice_candidate(GstElement* webrtcbin, uint32_t mline, std::string candidate,
                              const IceCandidateLogger& logger) {
  ParsedCandidate parsed = parse_ice_candidate(candidate);
  CandidateAction first = remote_candidate_action(parsed);
  emit_ice_candidate_event(logger, CandidateDirection::Remote, first, mline, parsed);
  if (first == CandidateAction::Invalid) return;
  if (hold_back(candidate, local_networks())) {
    submit_later(webrtcbin, mline, std::move(candidate), logger, kPrivateCandidateHold);
  } else if (first == CandidateAction::EndOfCandidates && g_object_get_data(G_OBJECT(webrtcbin), kHeldMark) != nullptr) {
    // The end comes after every candidate held back.
    submit_later(webrtcbin, mline, std::move(candidate), logger, kPrivateCandidateHold + std::chrono::milliseconds(1));
  } else {
    submit_remote_candidate(webrtcbin, mline, candidate, logger);
  }
}

Result<const GstStructure*> promise_reply_result(GstPromise* promise, std::string_view what) {
  GstPromiseResult result = gst_promise_wait(promise);
  if (result != GST_PROMISE_RESULT_REPLIED) {
    return fail(fmt::format("{} promise failed: {}", what, promise_failure_reason(result)));
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply == nullptr) return nullptr;
  if (gst_structure_has_field_typed(reply, "error", G_TYPE_ERROR)) {
    const auto* error = static_cast<const GError*>(g_value_get_boxed(gst_structure_get_value(reply, "error")));
    if (error != nullptr) return fail(fmt::format("{} failed: {}", what, error->message != nullptr ? error->message : ""));
  }
  return reply;
}

Result<SessionDescriptionPtr> parse_session_description(std::string_view kind, std::string_view sdp) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  if (!parses_as_sdp(sdp, message)) {
    gst_sdp_message_free(message);
    return fail("malformed SDP");
  }
  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  if (kind == "answer") {
    type = GST_WEBRTC_SDP_TYPE_ANSWER;
  } else if (kind != "offer") {
    gst_sdp_message_free(message);
    return fail(fmt::format("unknown SDP type '{}'", unicode::replace_control_characters(kind)));
  }
  return SessionDescriptionPtr(gst_webrtc_session_description_new(type, message));
}

}  // namespace tandor::engine::webrtc
