#pragma once
// "ice-candidate" diagnostics: one event per step a local or remote candidate goes through,
// with the candidate's classes and never its address, at most 512 per peer connection.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/src/media/ice_candidate.hpp"

namespace tandor::engine::webrtc {

enum class CandidateDirection { Local, Remote };
enum class CandidateAction {
  Gathered,
  Signalled,
  SignallingClosed,
  Submitted,
  SubmissionCompleted,
  SubmissionFailed,
  EndOfCandidates,
  Invalid
};

inline constexpr uint16_t kMaxCandidateEvents = 512;

// The diagnostics identity of one peer connection. Copies share the role and the count, so
// every callback of the connection draws from the same 512 events.
class IceCandidateLogger {
 public:
  explicit IceCandidateLogger(std::string role);

  const std::string& role() const { return shared_->role; }

  // Takes one of the connection's events; false once all of them are used.
  bool take_event() const;
  uint16_t logged() const { return shared_->logged.load(); }

 private:
  struct Shared {
    explicit Shared(std::string text) : role(std::move(text)) {}
    const std::string role;
    std::atomic<uint16_t> logged{0};
  };
  std::shared_ptr<Shared> shared_;
};

std::string_view direction_name(CandidateDirection direction);
std::string_view action_name(CandidateAction action);

// The payload: "direction", "action", "kind", "transport", "family", "scope", "mline".
std::string ice_candidate_payload(CandidateDirection direction, CandidateAction action, uint32_t mline,
                                  const ParsedCandidate& summary);

// Counts against the logger's limit whether or not media diagnostics are on.
void emit_ice_candidate_event(const IceCandidateLogger& logger, CandidateDirection direction, CandidateAction action,
                              uint32_t mline, const ParsedCandidate& summary);

}  // namespace tandor::engine::webrtc
