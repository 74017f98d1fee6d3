#pragma once
// What the host holds for one admitted viewer, from its admission until its removal.

#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/host/startup_keyframes.hpp"
#include "engine/src/host/viewer_branch.hpp"
#include "engine/src/media_diagnostics/media_monitor.hpp"

namespace tandor::engine::host {

struct HostViewer {
  std::string peer{};
  std::string label{};
  GstPtr<GstElement> webrtcbin{};          // "viewer-{peer}", inside the host pipeline
  std::vector<ViewerBranch> branches{};    // video, then audio
  std::optional<StartupKeyframeWorker> keyframe_worker{};
  std::optional<MediaMonitor> monitor{};
};

// Takes the viewer's elements out of the running pipeline; the pipeline keeps playing for the
// others. Waits for idle tee pads, so it never runs on a streaming thread.
void remove_viewer_branch(GstElement* pipeline, HostViewer viewer);

}  // namespace tandor::engine::host
