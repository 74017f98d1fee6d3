/*
 * Turns the three state properties of a webrtcbin into printed lines, diagnostics events and stage
 * progress, and gives video transceivers NACK. A property notification carries no value, so a
 * handler reads the state back, turns it into a word, prints the line, emits the event and then
 * advances the stage or calls a hook. The three handlers and the watch for silent media share one
 * constant context, which lives as long as one of them still holds it. The transceiver handlers
 * stand apart from this and keep no state of their own.
 */
#include "engine/src/webrtc/connection_states.hpp"

#include <array>
#include <fmt/format.h>

#include "common/json/value.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"
#include "engine/src/media/gst_properties.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"
#include "engine/src/gst/gobject_context.hpp"
#include "engine/src/webrtc/media_path_watch.hpp"
#include "engine/src/webrtc/peer_element.hpp"

namespace tandor::engine::webrtc {

namespace {

template <std::size_t N>
std::string state_word(const std::array<std::string_view, N>& words, int state) {
  // Both ends are checked, so a value outside the table becomes text instead of a read past its
  // end: with the seven ICE words, 6 gives "Closed" and 7 gives "__Unknown(7)".
  if (state >= 0 && static_cast<std::size_t>(state) < N) return std::string(words[static_cast<std::size_t>(state)]);
  return fmt::format("__Unknown({})", state);
}

// A line break left in the prefix would split the output in two, and the client compares whole
// lines.
std::string state_line(std::string_view prefix, std::string_view what, std::string_view word) {
  // The prefix carries the viewer's peer id, which came from the relay.
  return fmt::format("[{}] {}: {}", unicode::replace_control_characters(prefix), what, word);
}

// Shared by the three notification handlers of one webrtcbin.
struct StateWatchContext {
  std::string log_prefix;
  std::string state_role;
  // The callbacks in here may be empty, so each is tested before it is called.
  ConnectionHooks hooks;
  std::shared_ptr<StageEventSink> tracker;
};
using SharedStateWatch = std::shared_ptr<const StateWatchContext>;

// GObject hands out enumeration properties as gint, so one reader serves all three. Were a
// property missing, g_object_get would log a warning and leave the 0, which each word table calls
// "New".
int read_state(GObject* webrtcbin, const char* property) {
  gint state = 0;
  g_object_get(webrtcbin, property, &state, nullptr);
  return state;
}

void on_ice_connection_state(GObject* webrtcbin, GParamSpec*, gpointer data) {
  // The signal data points to a heap copy of the shared pointer, hence two dereferences: the first
  // reaches the pointer, the second the context.
  const StateWatchContext& context = **static_cast<SharedStateWatch*>(data);
  int state = read_state(webrtcbin, "ice-connection-state");
  std::string word = ice_connection_state_word(state);
  output::out_line(ice_state_line(context.log_prefix, word));
  emit_state_event("ice-state", context.state_role, word);
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      advance_stage(context.tracker, StageEvent::IceChecking);
      break;
    // An agent may report Connected and later Completed, so the tracker can receive IceConnected
    // twice for one connection.
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      advance_stage(context.tracker, StageEvent::IceConnected);
      break;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      // Here a failure reaches the tracker alone; on_failed is called from the peer connection
      // handler and from the silence watch.
      advance_stage(context.tracker, StageEvent::NetworkFailed);
      break;
    // New and Disconnected are printed and recorded but move no stage, since ICE can recover from
    // a disconnection.
    default:
      break;
  }
}

void on_ice_gathering_state(GObject* webrtcbin, GParamSpec*, gpointer data) {
  const StateWatchContext& context = **static_cast<SharedStateWatch*>(data);
  int state = read_state(webrtcbin, "ice-gathering-state");
  std::string word = ice_gathering_state_word(state);
  output::out_line(gathering_line(context.log_prefix, word));
  emit_state_event("ice-gathering-state", context.state_role, word);
  // The state is read when the handler runs, so a quick gathering may already read Complete;
  // accepting both still reports the stage.
  if (state == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING || state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
    advance_stage(context.tracker, StageEvent::IceGathering);
  }
}

void on_peer_connection_state(GObject* webrtcbin, GParamSpec*, gpointer data) {
  const StateWatchContext& context = **static_cast<SharedStateWatch*>(data);
  int state = read_state(webrtcbin, "connection-state");
  std::string word = peer_connection_state_word(state);
  output::out_line(peer_connection_line(context.log_prefix, word));
  emit_state_event("peer-connection-state", context.state_role, word);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
    advance_stage(context.tracker, StageEvent::PeerConnected);
    if (context.hooks.on_connected) context.hooks.on_connected();
  } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
    advance_stage(context.tracker, StageEvent::NetworkFailed);
    // A close counts as a failure too, with the reason "peer connection entered Closed". Nothing
    // here limits on_failed to one call: Failed followed by Closed calls it twice, so the hook has
    // to bear repetition.
    if (context.hooks.on_failed) context.hooks.on_failed("peer connection entered " + word);
  }
}

// The ICE agent never notices, so this is the one way such a connection ends.
void on_media_path_lost(const StateWatchContext& context) {
  json::Value::Object payload;
  // This is the limit that was crossed, not the silence measured, which can be longer by up to
  // about one check period.
  payload.emplace_back("silent_ms", json::Value::unsigned_integer(static_cast<std::uint64_t>(kMediaPathSilenceLimit.count())));
  emit_media_event("media-path-lost", context.state_role, json::Value::object(std::move(payload)));
  advance_stage(context.tracker, StageEvent::NetworkFailed);
  if (context.hooks.on_failed) context.hooks.on_failed(context.hooks.path_lost_reason);
}

// Each connection gets its own heap copy of the shared pointer, so handlers can be disconnected in
// any order without taking the context from the others.
void connect_state_handler(GstElement* webrtcbin, const char* signal, GCallback handler, const SharedStateWatch& context) {
  connect_with_context(webrtcbin, signal, handler, std::make_unique<SharedStateWatch>(context));
}

void record_ice_runtime(const IceCandidateLogger& diagnostics) {
  // gst_version reports the library loaded at run time, which can differ from the headers the
  // engine was built with.
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  json::Value::Object payload;
  payload.emplace_back("gst_major", json::Value::unsigned_integer(major));
  payload.emplace_back("gst_minor", json::Value::unsigned_integer(minor));
  payload.emplace_back("gst_micro", json::Value::unsigned_integer(micro));
  payload.emplace_back("gst_nano", json::Value::unsigned_integer(nano));
  emit_media_event("ice-runtime", diagnostics.role(), json::Value::object(std::move(payload)));
}

void on_kind_notify(GObject* transceiver, GParamSpec*, gpointer) {
  on_transceiver_kind_changed(GST_WEBRTC_RTP_TRANSCEIVER(transceiver));
}

}  // namespace

// The position in the table is the enumeration value, so the order must not change. It also
// differs between tables: 4 is "Failed" and 5 "Disconnected" here, while the peer connection has
// "Disconnected" at 3 and "Failed" at 4.
std::string ice_connection_state_word(int state) {
  static constexpr std::array<std::string_view, 7> kWords{"New",    "Checking",     "Connected", "Completed",
                                                          "Failed", "Disconnected", "Closed"};
  return state_word(kWords, state);
}

std::string peer_connection_state_word(int state) {
  static constexpr std::array<std::string_view, 6> kWords{"New",          "Connecting", "Connected",
                                                          "Disconnected", "Failed",     "Closed"};
  return state_word(kWords, state);
}

std::string ice_gathering_state_word(int state) {
  static constexpr std::array<std::string_view, 3> kWords{"New", "Gathering", "Complete"};
  return state_word(kWords, state);
}

std::string ice_state_line(std::string_view prefix, std::string_view word) { return state_line(prefix, "ice", word); }

std::string peer_connection_line(std::string_view prefix, std::string_view word) {
  return state_line(prefix, "peer connection", word);
}

std::string gathering_line(std::string_view prefix, std::string_view word) {
  return state_line(prefix, "gathering", word);
}

// Call this before negotiation starts: the current states are not read here, so a change made
// earlier leaves no line and no stage. The context is complete before the first handler is
// connected, because a notification may arrive on another thread right away.
void watch_connection_states(GstElement* webrtcbin, std::string log_prefix, std::string state_role,
                             IceCandidateLogger diagnostics, ConnectionHooks hooks,
                             std::shared_ptr<StageEventSink> tracker) {
  record_ice_runtime(diagnostics);
  auto context = std::make_shared<const StateWatchContext>(
      StateWatchContext{std::move(log_prefix), std::move(state_role), std::move(hooks), std::move(tracker)});
  connect_state_handler(webrtcbin, "notify::ice-connection-state", G_CALLBACK(on_ice_connection_state), context);
  connect_state_handler(webrtcbin, "notify::ice-gathering-state", G_CALLBACK(on_ice_gathering_state), context);
  connect_state_handler(webrtcbin, "notify::connection-state", G_CALLBACK(on_peer_connection_state), context);
  // This callback comes from the system clock's thread and not from a webrtcbin signal, so
  // on_failed must cope with being called from either.
  watch_media_path(webrtcbin, [context] { on_media_path_lost(*context); });
}

void on_transceiver_kind_changed(GstWebRTCRTPTransceiver* transceiver) {
  if (!has_property(G_OBJECT(transceiver), "kind")) return;
  GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
  g_object_get(transceiver, "kind", &kind, nullptr);
  // Audio and unknown kinds are left as they are, and NACK is not taken back if the kind changes
  // again.
  if (kind == GST_WEBRTC_KIND_VIDEO) enable_transceiver_nack(transceiver);
}

// Each call adds another handler, so call it once per transceiver; the connection ends with the
// transceiver itself.
void watch_transceiver_kind(GstWebRTCRTPTransceiver* transceiver) {
  g_signal_connect(transceiver, "notify::kind", G_CALLBACK(on_kind_notify), nullptr);
}

namespace {

void on_new_transceiver_added(GstElement*, GObject* object, gpointer) {
  if (object == nullptr || !GST_IS_WEBRTC_RTP_TRANSCEIVER(object)) return;
  auto* transceiver = GST_WEBRTC_RTP_TRANSCEIVER(object);
  // A kind that is already set may never be notified again, so it is read once here before later
  // changes are watched.
  on_transceiver_kind_changed(transceiver);
  watch_transceiver_kind(transceiver);
}

}  // namespace

// Transceivers that already exist are not visited, so this has to be connected before the element
// creates its first one.
void on_new_transceiver(GstElement* webrtcbin) {
  g_signal_connect(webrtcbin, "on-new-transceiver", G_CALLBACK(on_new_transceiver_added), nullptr);
}

}  // namespace tandor::engine::webrtc
