#pragma once
// The viewer's joining progress as one forward-only stage. The viewer advances it; the viewer
// window and the overlay read it.

#include <mutex>
#include <optional>
#include <string_view>

#include "common/clock.hpp"

namespace tandor::engine {

// Progress stages first, in their order, then the failures.
enum class ConnectionStage {
  JoiningRoom,
  ExchangingStreamDetails,
  FindingDirectRoute,
  SecuringConnection,
  StartingVideoAndAudio,
  Connected,
  FailedSignaling,
  FailedRoom,
  FailedNegotiation,
  FailedNetwork,
  FailedPlayback,
};

std::string_view connection_stage_text(ConnectionStage stage);
bool is_failed_stage(ConnectionStage stage);
// Connected and every failure: nothing moves the tracker on from there.
bool is_final_stage(ConnectionStage stage);

// Read by the window and the overlay under `mutex`; only the tracker writes it after creation.
struct ConnectionStageState {
  std::mutex mutex;
  bool started = false;
  ConnectionStage stage = ConnectionStage::JoiningRoom;
  // Stays put on a failure, so a failure screen knows how far the connection got.
  ConnectionStage last_progress_stage = ConnectionStage::JoiningRoom;
  std::optional<Clock::MonotonicTime> started_at;
  std::optional<Clock::MonotonicTime> stage_changed_at;
};

}  // namespace tandor::engine
