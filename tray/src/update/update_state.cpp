/*
 * Drives the update state from check to offer to download, with the blocking work done in a
 * worker. begin_update_check and spawn_update_worker set the state and start the worker;
 * collect_update_worker is the polling side, which takes the worker's one event, releases the
 * worker and applies the event to the state. The state must therefore match the kind of worker
 * that is running, because it decides how the event is read. A worker that ends without sending
 * anything counts as a failure.
 */
#include "tray/src/update/update_state.hpp"

#include <array>

namespace tandor::tray {
namespace {

WorkerHandle<UpdateEvent> start_check_worker(std::string origin) {
  // The lambda owns its copy of the origin, so the worker does not depend on the controller
  // staying in place.
  return start_worker<UpdateEvent>(kUpdateWorker, [origin = std::move(origin)](WorkerContext<UpdateEvent> context) {
    if (context.cancelled()) return;
    auto result = check_for_update(*context.cancel, origin);
    // A result that arrives after cancellation is dropped, not sent.
    if (context.cancelled()) return;
    context.results.send(CheckFinished{std::move(result)});
  });
}

WorkerHandle<UpdateEvent> start_download_worker(UpdateOffer offer) {
  return start_worker<UpdateEvent>(kUpdateWorker, [offer = std::move(offer)](WorkerContext<UpdateEvent> context) {
    if (auto finished = download_update(*context.cancel, offer)) context.results.send(std::move(*finished));
  });
}

// The old worker is released before the new handle takes its place, so the controller holds one at
// a time.
void replace_worker(UpdateController& controller, WorkerHandle<UpdateEvent> next) {
  join_update_worker(controller.worker);
  controller.worker.emplace(std::move(next));
}

// Applies what the finished worker sent (or its silence) to the state.
UpdatePumpOutcome apply_update_event(UpdateController& controller, std::optional<UpdateEvent> event, const Clock& clock) {
  UpdatePumpOutcome outcome{.changed = true};
  if (std::holds_alternative<UpdateChecking>(controller.state)) {
    // Null when the worker sent nothing or sent the other kind of event; both end in the failed
    // state below. The state gets a fixed text, and the detailed error from the check is not kept.
    auto* finished = event ? std::get_if<CheckFinished>(&*event) : nullptr;
    if (finished != nullptr && std::holds_alternative<UpdateAvailable>(finished->result)) {
      controller.state = UpdateOffered{std::get<UpdateAvailable>(finished->result).offer};
      controller.last_success_at = clock.monotonic_now();
    } else if (finished != nullptr && std::holds_alternative<UpdateUpToDate>(finished->result)) {
      controller.state = UpdateIsCurrent{};
      controller.last_success_at = clock.monotonic_now();
    } else {
      controller.state = UpdateFailedState{std::string(kCheckFailedText)};
    }
    return outcome;
  }
  if (std::holds_alternative<UpdateDownloading>(controller.state)) {
    auto* finished = event ? std::get_if<DownloadFinished>(&*event) : nullptr;
    if (finished != nullptr && std::holds_alternative<std::filesystem::path>(finished->outcome)) {
      // The state stays UpdateDownloading on success: the path goes to the caller, and `changed`
      // is false because there is nothing new to show. If the hand-off then fails,
      // update_hand_off_failed moves the state on.
      outcome.installer = std::get<std::filesystem::path>(finished->outcome);
      outcome.changed = false;
    } else {
      controller.state = UpdateFailedState{std::string(kDownloadFailedText)};
    }
    return outcome;
  }
  outcome.changed = false;
  return outcome;
}

}  // namespace

UpdateController start_update_controller(std::string store_origin, const Clock& clock) {
  UpdateController controller;
  controller.store_origin = std::move(store_origin);
  // A build without a release store has automatic updates off.
  if (controller.store_origin.empty()) return controller;
  begin_update_check(controller, clock);
  return controller;
}

void begin_update_check(UpdateController& controller, const Clock& clock) {
  if (controller.store_origin.empty()) return;
  controller.state = UpdateChecking{};
  replace_worker(controller, start_check_worker(controller.store_origin));
  // Counted from the start of the check, so a slow answer does not push the next one back.
  controller.next_check = clock.monotonic_now() + kUpdateCheckInterval;
}

void spawn_update_worker(UpdateController& controller) {
  if (auto* offered = std::get_if<UpdateOffered>(&controller.state)) {
    // Copied first, because `offered` points into the state that is overwritten two lines below.
    UpdateOffer offer = offered->offer;
    replace_worker(controller, start_download_worker(offer));
    controller.state = UpdateDownloading{std::move(offer)};
  } else if (std::holds_alternative<UpdateFailedState>(controller.state)) {
    controller.state = UpdateChecking{};
    replace_worker(controller, start_check_worker(controller.store_origin));
  }
}

void join_update_worker(std::optional<WorkerHandle<UpdateEvent>>& worker) { release_worker(worker, kUpdateWorker); }

UpdatePumpOutcome collect_update_worker(UpdateController& controller, const Clock& clock) {
  if (!controller.worker) return {};
  // Disconnection is read first: a message sent after the take but before the read would be lost.
  const bool ended = controller.worker->results.disconnected();
  std::optional<UpdateEvent> event = controller.worker->results.try_take();
  // No event from a worker that has not ended means it is still busy, so the caller tries again
  // later. An ended worker without an event goes on, and apply_update_event turns its silence into
  // a failure.
  if (!event && !ended) return {};
  join_update_worker(controller.worker);
  return apply_update_event(controller, std::move(event), clock);
}

void update_hand_off_failed(UpdateController& controller) {
  controller.state = UpdateFailedState{std::string(kUpdaterFailedText)};
}

// A check or download in progress is never interrupted by the timer. A waiting offer does not hold
// it back, so a newer release can replace an offer nobody has taken up.
bool automatic_update_check_due(const UpdateController& controller, const Clock& clock) {
  const bool settled = std::holds_alternative<UpdateIsCurrent>(controller.state) ||
                       std::holds_alternative<UpdateOffered>(controller.state) ||
                       std::holds_alternative<UpdateFailedState>(controller.state);
  return settled && !controller.worker && clock.monotonic_now() >= controller.next_check;
}

// Matches the text in either language, so a message stored before a language switch still appears
// in the current one: "Falha ao baixar a atualização" is looked up as UpdateDownloadFailed in
// `strings`. Unknown text is returned unchanged, as a view of the caller's own characters.
std::string_view localize_update_message(const UiStrings& strings, std::string_view text) {
  struct Pair {
    UiText text;
    std::string_view english, portuguese;
  };
  constexpr std::array<Pair, 3> kPairs{{
      {UiText::UpdateDownloadFailed, "Update download failed", "Falha ao baixar a atualização"},
      {UiText::CouldNotCheckForUpdates, "Could not check for updates", "Não foi possível procurar atualizações"},
      {UiText::CouldNotStartUpdater, "Could not start the updater", "Não foi possível iniciar o atualizador"},
  }};
  for (const auto& pair : kPairs) {
    if (text == pair.english || text == pair.portuguese) return strings[pair.text];
  }
  return text;
}

}  // namespace tandor::tray
