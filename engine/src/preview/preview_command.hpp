#pragma once
// `tandor preview`: the viewer window, its overlay and sink on a synthetic stream with a synthetic
// audience, so the look of the controls can be judged without capture or network.

#include "common/error.hpp"
#include "engine/src/commands/command_records.hpp"
#include "engine/src/overlay/overlay_state.hpp"

namespace tandor::engine::preview {

// The harness's audience: three named watchers and one whose profile is hidden.
signal::message::WatchRoster preview_roster();

// Applies the options to the overlay state. Caller holds its lock.
void apply_preview_options(overlay::OverlayState& state, const Preview& options);

Status run_preview_command(const Preview& options);

}  // namespace tandor::engine::preview
