#pragma once
// The share picker's sources: a background "picker" worker lists the windows through the engine
// and captures a preview of each; the event pump folds its messages into the picker's state.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include <atomic>
#include <functional>
#include "platform/ui/element.hpp"
#include "tray/src/background/worker_handle.hpp"
#include "tray/src/supervisor/window_target.hpp"
#include "tray/src/supervisor/window_thumbnails.hpp"

namespace tandor::tray {

struct PickerTargets {
  std::vector<WindowTarget> targets;
};
struct PickerThumbnail {
  std::int64_t hwnd = 0;
  WindowThumbnail thumbnail;
};
struct PickerListingFailed {
  std::string text;
};
using PickerEvent = std::variant<PickerTargets, PickerThumbnail, PickerListingFailed>;

struct PickerState {
  std::vector<WindowTarget> source_targets;
  std::map<std::int64_t, ui::Picture> source_thumbnails;
  std::optional<WorkerHandle<PickerEvent>> picker_worker;
  bool picker_refresh_pending = false;
  bool picker_loading = false;
};

// The run has not delivered its list yet: the picker shows "FINDING SOURCES".
bool sources_pending(const PickerState& p);
// Previews may still come: a run is wanted or its worker runs. A stopping worker sends nothing
// more that is kept, so its previews are no longer awaited.
bool thumbnails_pending(const PickerState& p);

// What the shell applies after a refresh.
struct PickerRefresh {
  bool changed = false;
  bool clear_notice = false;                // a listing arrived
  std::optional<std::string> error_notice;  // the listing failed (shown with cue 8)
};

// How the worker lists and captures; tests and the self-test pass their own engine command.
struct PickerSources {
  std::function<Result<std::vector<WindowTarget>>(const std::atomic<bool>&)> list;
  std::function<std::optional<WindowThumbnail>(std::int64_t)> capture_window;
  std::function<std::optional<WindowThumbnail>()> capture_screen;
  std::function<ThumbnailSize()> screen;
};
PickerSources engine_picker_sources();

// The worker's body.
void run_picker_worker(WorkerContext<PickerEvent> context, const PickerSources& sources);

// Collects and applies the worker's messages; starts a new worker when one is pending. Never blocks.
PickerRefresh refresh_source_list(PickerState& state, const PickerSources& sources = engine_picker_sources(),
                                  const Clock& clock = system_clock());
// Forgets the sources, stops a running worker and starts over.
PickerRefresh clear_source_list(PickerState& state, const PickerSources& sources = engine_picker_sources(),
                                const Clock& clock = system_clock());
// Leaving the picker: no refresh, the worker asked to stop.
void stop_source_list(PickerState& state, const Clock& clock = system_clock());

}  // namespace tandor::tray
