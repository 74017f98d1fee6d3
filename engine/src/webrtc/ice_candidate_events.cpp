/*
 * Turns the steps of an ICE candidate into JSON diagnostics events until the connection's
 * allowance is used up. An event first takes a place in the count that all copies of the logger
 * share; its payload is built after that, so a candidate past the limit costs next to nothing.
 */
#include "engine/src/webrtc/ice_candidate_events.hpp"

#include "common/json/writer.hpp"
#include "engine/src/media_diagnostics/writer/events.hpp"

namespace tandor::engine::webrtc {

IceCandidateLogger::IceCandidateLogger(std::string role) : shared_(std::make_shared<Shared>(std::move(role))) {}

bool IceCandidateLogger::take_event() const {
  uint16_t current = shared_->logged.load();
  while (current < kMaxCandidateEvents) {
    // A plain increment would go on counting past the limit and at last wrap its 16 bits. The
    // exchange adds one while the count is below 512; if another thread was faster, or the weak
    // form fails without cause, current is loaded anew and the limit tested again.
    if (shared_->logged.compare_exchange_weak(current, static_cast<uint16_t>(current + 1))) return true;
  }
  return false;
}

std::string_view direction_name(CandidateDirection direction) {
  return direction == CandidateDirection::Local ? "local" : "remote";
}

std::string_view action_name(CandidateAction action) {
  switch (action) {
    case CandidateAction::Gathered: return "gathered";
    case CandidateAction::Signalled: return "signalled";
    case CandidateAction::SignallingClosed: return "signalling-closed";
    case CandidateAction::Submitted: return "submitted";
    case CandidateAction::SubmissionCompleted: return "submission-completed";
    case CandidateAction::SubmissionFailed: return "submission-failed";
    case CandidateAction::EndOfCandidates: return "end-of-candidates";
    case CandidateAction::Invalid: return "invalid";
  }
  // Reached by a number cast to the enumeration that names none of its values. The switch has no
  // default, so compilers can warn when a new action lacks its word.
  return "invalid";
}

std::string ice_candidate_payload(CandidateDirection direction, CandidateAction action, uint32_t mline,
                                  const ParsedCandidate& summary) {
  CandidateClass shown = shown_class(summary);
  std::string payload;
  json::Writer out(payload);
  out.begin_object();
  out.key("direction").string(direction_name(direction));
  out.key("action").string(action_name(action));
  out.key("kind").string(class_name(shown.type));
  out.key("transport").string(class_name(shown.transport));
  out.key("family").string(class_name(shown.family));
  out.key("scope").string(class_name(shown.scope));
  out.key("mline").unsigned_integer(mline);
  out.end_object();
  return payload;
}

void emit_ice_candidate_event(const IceCandidateLogger& logger, CandidateDirection direction, CandidateAction action,
                              uint32_t mline, const ParsedCandidate& summary) {
  if (!logger.take_event()) return;
  emit_serialized_event("ice-candidate", logger.role(), ice_candidate_payload(direction, action, mline, summary));
}

}  // namespace tandor::engine::webrtc
