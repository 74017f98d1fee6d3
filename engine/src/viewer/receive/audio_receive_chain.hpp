#pragma once
// The audio branch behind the incoming Opus pad: depayload, decode with loss concealment,
// convert, resample, the viewer's volume, and the PulseAudio sink.

#include <gst/gst.h>

#include <memory>
#include <string>

#include "common/error.hpp"
#include "engine/src/media_diagnostics/stage_probes.hpp"
#include "engine/src/overlay/overlay_state.hpp"
#include "engine/src/viewer/playout_sync.hpp"
#include "engine/src/viewer/receive/receive_workers.hpp"

namespace tandor::engine::viewer {

inline constexpr double kDefaultAudioLevel = 0.3;

// 0.3 without a window; else 0 when muted, otherwise the window's volume.
double initial_audio_level(const std::shared_ptr<overlay::OverlayState>& state);

Result<AudioBranchHandle> build_audio_receive_chain(GstElement* pipeline, GstPad* pad,
                                                    std::shared_ptr<overlay::OverlayState> state,
                                                    std::shared_ptr<MediaProgressCounters> progress,
                                                    std::shared_ptr<PlayoutSync> sync, const std::string& role);

}  // namespace tandor::engine::viewer
