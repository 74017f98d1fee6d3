/*
 * Starts, restarts and winds down the poll workers held in the presence record.
 */
#include "tray/src/presence/presence_state.hpp"

namespace tandor::tray::presence {

PresenceState::~PresenceState() {
  drop_presence_worker(worker);
  drop_presence_worker(retiring);
}

PresenceWorker start_presence_worker(PresencePollRequest request) {
  return start_worker<PresencePollOutcome>(
      kPresenceWorker, [request = std::move(request)](WorkerContext<PresencePollOutcome> context) {
        presence_http_thread(request, std::move(context));
      });
}

void restart_presence_poll(PresenceState& state, const Clock& clock) {
  state.since.reset();
  if (state.worker) {
    request_worker_stop(*state.worker, clock);
    // With `retiring` still taken, the stopped worker stays in `worker`, so the earlier one is not
    // overwritten before it is joined.
    if (!state.retiring) state.retiring = std::exchange(state.worker, std::nullopt);
  }
  state.next_poll = clock.monotonic_now();
}

}  // namespace tandor::tray::presence
