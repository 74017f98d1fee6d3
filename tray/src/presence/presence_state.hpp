#pragma once
// The presence long-poll's record in the app model: the running and the retiring worker, the
// revision for the next poll, when it is due, the last failure, and the process's runtime slot.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "tray/src/background/worker_handle.hpp"
#include "tray/src/presence/presence_poll.hpp"

namespace tandor::tray::presence {

using PresenceWorker = WorkerHandle<PresencePollOutcome>;

struct PresenceState {
  PresenceState() = default;
  PresenceState(const PresenceState&) = delete;
  PresenceState& operator=(const PresenceState&) = delete;
  // Stops and joins both workers within the "presence poll" deadline.
  ~PresenceState();

  std::optional<PresenceWorker> worker;
  std::optional<PresenceWorker> retiring;  // asked to stop, not yet joined
  std::optional<std::string> since;
  Clock::MonotonicTime next_poll{};
  std::optional<PresenceError> error;
  std::shared_ptr<StoppableHttpSlot> http = std::make_shared<StoppableHttpSlot>();
};

// Starts one poll on an unnamed thread.
PresenceWorker start_presence_worker(PresencePollRequest request);

// Makes the next poll ask for a full answer with the current friends, at once: the revision is
// cleared, a running poll is stopped (its request ends at once) and moved to the retiring slot
// when that is free, and the next poll is due now.
void restart_presence_poll(PresenceState& state, const Clock& clock);

}  // namespace tandor::tray::presence
