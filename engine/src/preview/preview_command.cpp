/*
 * Runs the preview: checks the options, opens the viewer window, fills its overlay state with
 * made-up figures and watchers, optionally plays the joining walk, then runs a synthetic stream
 * until the window closes. The size, rate and stage-time checks come before the window opens, so a
 * value they reject returns an error without showing one. The overlay state is shared with the
 * window and is filled under its lock.
 */
#include "engine/src/preview/preview_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/output.hpp"
#include "engine/src/gst/gstreamer_init.hpp"
#include "engine/src/media/scale.hpp"
#include "engine/src/preview/joining_demo.hpp"
#include "engine/src/preview/preview_pipeline.hpp"
#include "engine/src/viewer/window/playback_window.hpp"

namespace tandor::engine::preview {
namespace {

using namespace std::chrono_literals;

constexpr float kLargestOverlayScale = 8.0f;

overlay::ShadePreset shade_of(Vignette vignette) {
  switch (vignette) {
    case Vignette::Deep: return overlay::ShadePreset::Deep;
    case Vignette::Off: return overlay::ShadePreset::Off;
    // Soft leaves the switch and shares the final return, which also covers a value outside the
    // enum.
    case Vignette::Soft: break;
  }
  return overlay::ShadePreset::Soft;
}

void wait_until_closed(const viewer::PlaybackWindowHandles& window) {
  while (window.window_record->open.load()) std::this_thread::sleep_for(50ms);
}

}  // namespace

signal::message::WatchRoster preview_roster() {
  signal::message::WatchRoster roster;
  roster.others.push_back(signal::message::WatchProfile{"Mira", nullptr});
  // An empty entry stands for the watcher whose profile is hidden; it still takes a place in the
  // list.
  roster.others.push_back(std::nullopt);
  roster.others.push_back(signal::message::WatchProfile{"Jonas", nullptr});
  roster.others.push_back(signal::message::WatchProfile{"Zo\xC3\xAB", nullptr});
  roster.can_share_profile = true;
  roster.sharing_profile = false;
  return roster;
}

void apply_preview_options(overlay::OverlayState& state, const Preview& options) {
  state.controls_held_open = options.pin;
  state.vignette = shade_of(options.vignette);
  // When connecting, the name is left to run_joining_demo, which sets it at its StreamInfo step.
  if (!options.connecting) state.host_name = std::string(kPreviewHostName);
  state.incoming_kbps = 29000;
  state.viewer_count = options.viewers;
  // Scalings that are no number or not above zero are ignored; beyond 8 the controls would not fit.
  if (options.overlay_scale && std::isfinite(*options.overlay_scale) && *options.overlay_scale > 0) {
    // A scale of 12 becomes 8 and 0.5 stays as it is; a rejected one leaves the state's present
    // scale alone.
    state.overlay_scale = std::min(*options.overlay_scale, kLargestOverlayScale);
  }
  state.composition_stale = true;
  overlay::set_overlay_roster(state, preview_roster());
}

Status run_preview_command(const Preview& options) {
  if (Status ready = init_gstreamer(); !ready) return ready;
  Result<Scale> size = parse_scale(options.size);
  if (!size) return fail(std::move(size.error()));
  Result<Scale> window_size = parse_scale(options.window);
  if (!window_size) return fail(std::move(window_size.error()));
  if (options.fps == 0) return fail("fps must be greater than zero");
  // Checked even when no joining walk is asked for, so a bad value fails either way.
  if (!std::isfinite(options.stage_seconds) || !(options.stage_seconds > 0)) {
    return fail("stage-seconds must be a positive number");
  }
  Result<viewer::PlaybackWindow> window =
      viewer::start_playback_window("tandor - preview", false, 0, static_cast<std::int32_t>(window_size->width),
                                    static_cast<std::int32_t>(window_size->height));
  if (!window) return fail(std::move(window.error()));
  // A reference into `window`, which therefore has to live until this function returns.
  const viewer::PlaybackWindowHandles& handles = window->handles();
  {
    // Scoped so the lock is released before the joining walk, which locks the same mutex for the
    // host name and would otherwise deadlock.
    std::lock_guard lock(handles.overlay_state->mutex);
    apply_preview_options(*handles.overlay_state, options);
  }
  output::out_line(fmt::format("Preview: {}x{} at {} fps in a {}x{} window.", size->width, size->height, options.fps,
                               window_size->width, window_size->height));
  output::out_line(fmt::format("Move the mouse to wake the controls{}. Esc or the X closes.",
                               options.pin ? " (pinned open)" : ""));
  // Without `connecting` the walk is skipped and the stream starts at once.
  if (options.connecting &&
      !run_joining_demo(handles, stage_interval(options.stage_seconds), options.fail_at)) {
    // After a failed walk the window stays up until it is closed; if closing it ended the walk,
    // this returns at once. Both count as success, and no pipeline is built.
    wait_until_closed(handles);
    return {};
  }
  const PreviewStream stream{size->width, size->height, options.fps, options.pattern, options.image};
  // Declared after `window`, so the pipeline reference is dropped before the window is destroyed.
  Result<GstPtr<GstElement>> pipeline = run_preview(stream, handles, options.connecting);
  if (!pipeline) return fail(std::move(pipeline.error()));
  return run_until_window_closed(pipeline->get(), handles);
}

}  // namespace tandor::engine::preview
