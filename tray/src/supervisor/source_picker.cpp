/*
 * Lists the sources and captures their previews on a worker, and folds its events into the
 * picker's state on the caller's side. Clearing empties the state and marks a refresh as pending;
 * refreshing drains the queue, reaps a finished worker and starts the pending one, so the state
 * holds at most one worker. The worker sends the target list before its first thumbnail, an order
 * that matters because applying a list empties the thumbnails.
 */
#include "tray/src/supervisor/source_picker.hpp"

#include <QString>

#include "tray/src/supervisor/thumbnail_image.hpp"
#include "tray/src/supervisor/window_listing.hpp"

namespace tandor::tray {
namespace {

// Keeps the program's own windows out of the picker. The test is a prefix without regard to case,
// so "Tandor-tray" is dropped as well as "tandor".
bool is_own_program(const std::string& process) {
  return QString::fromStdString(process).toLower().startsWith(QStringLiteral("tandor"));
}

WindowTarget whole_display(const PickerSources& sources) {
  const ThumbnailSize size = sources.screen();
  const bool known = size.width >= 1 && size.height >= 1;
  return {0, "Entire screen", "Desktop", known ? static_cast<std::int32_t>(size.width) : 0,
          known ? static_cast<std::int32_t>(size.height) : 0};
}

void start_picker_worker(PickerState& state, const PickerSources& sources) {
  state.picker_refresh_pending = false;
  // The worker gets its own copy of the sources: the default argument of the refresh functions is
  // a temporary that is gone when the call returns.
  state.picker_worker = start_worker<PickerEvent>(
      kPickerWorker, [sources](WorkerContext<PickerEvent> context) { run_picker_worker(std::move(context), sources); });
}

}  // namespace

PickerSources engine_picker_sources() {
  return {[](const std::atomic<bool>& cancel) { return list_capture_windows(cancel); }, capture_window_thumbnail,
          capture_screen_thumbnail, screen_size};
}

void run_picker_worker(WorkerContext<PickerEvent> context, const PickerSources& sources) {
  if (context.cancelled()) return;
  auto listed = sources.list(*context.cancel);
  std::vector<WindowTarget> targets;
  if (listed) {
    for (auto& target : *listed) {
      if (!is_own_program(target.process)) targets.push_back(std::move(target));
    }
    // The whole display comes first and is offered even when no window is left, but not when the
    // listing failed.
    targets.insert(targets.begin(), whole_display(sources));
  }
  // Tested before the failure is reported, so that a listing cut short by cancellation does not
  // show up as an error.
  if (context.cancelled()) return;
  if (!listed) {
    context.results.send(PickerListingFailed{listed.error().message()});
    return;
  }
  if (!context.results.send(PickerTargets{targets})) return;
  for (const auto& target : targets) {
    if (context.cancelled()) return;
    auto preview = target.hwnd == 0 ? sources.capture_screen() : sources.capture_window(target.hwnd);
    if (context.cancelled()) return;
    // A failed capture leaves the target listed without a picture, and the loop goes on to the
    // next one.
    if (preview && !context.results.send(PickerThumbnail{target.hwnd, std::move(*preview)})) return;
  }
}

PickerRefresh refresh_source_list(PickerState& state, const PickerSources& sources, const Clock& clock) {
  std::vector<PickerEvent> events;
  if (state.picker_worker) {
    WorkerHandle<PickerEvent>& worker = *state.picker_worker;
    // Reaping comes before draining: once the worker has been joined nothing more can arrive, so
    // the loop below gets its last events before the handle is reset.
    const bool joined = reap_finished_worker(worker, kPickerWorker, clock);
    while (auto event = worker.results.try_take()) {
      if (worker.stop_requested_at) continue;  // a stopped worker's late results
      if (!std::holds_alternative<PickerThumbnail>(*event)) state.picker_loading = false;
      events.push_back(std::move(*event));
    }
    if (joined) {
      state.picker_worker.reset();
      // A pending refresh keeps the loading state on across the change of workers; otherwise a
      // worker that ended without sending anything still ends it.
      state.picker_loading = state.picker_refresh_pending;
      if (state.picker_refresh_pending) start_picker_worker(state, sources);
    }
  } else if (state.picker_refresh_pending) {
    start_picker_worker(state, sources);
  }

  PickerRefresh refresh;
  for (auto& event : events) {
    if (auto* listed = std::get_if<PickerTargets>(&event)) {
      state.source_targets = std::move(listed->targets);
      state.source_thumbnails.clear();
      refresh.clear_notice = true;
      refresh.error_notice.reset();
      refresh.changed = true;
    } else if (auto* failed = std::get_if<PickerListingFailed>(&event)) {
      refresh.error_notice = std::move(failed->text);
      refresh.changed = true;
    } else {
      auto& thumbnail = std::get<PickerThumbnail>(event);
      if (auto image = window_thumbnail_image(thumbnail.thumbnail.width, thumbnail.thumbnail.height,
                                              std::move(thumbnail.thumbnail.bgra))) {
        state.source_thumbnails[thumbnail.hwnd] = std::move(*image);
        refresh.changed = true;
      }
    }
  }
  return refresh;
}

PickerRefresh clear_source_list(PickerState& state, const PickerSources& sources, const Clock& clock) {
  state.source_targets.clear();
  state.source_thumbnails.clear();
  // With no worker present, the refresh below starts the new run at once. Otherwise the pending
  // flag waits until a refresh finds the stopped worker finished.
  request_worker_stop(state.picker_worker, clock);
  state.picker_refresh_pending = true;
  state.picker_loading = true;
  return refresh_source_list(state, sources, clock);
}

void stop_source_list(PickerState& state, const Clock& clock) {
  state.picker_refresh_pending = false;
  state.picker_loading = false;
  // The handle stays in the state until a later refresh reaps it; with the pending flag off, that
  // refresh starts no successor.
  request_worker_stop(state.picker_worker, clock);
}

bool sources_pending(const PickerState& p) { return p.picker_loading || p.picker_refresh_pending; }

bool thumbnails_pending(const PickerState& p) {
  return p.picker_refresh_pending || (p.picker_worker && !p.picker_worker->stop_requested_at);
}

}  // namespace tandor::tray
