/*
 * Detaches one viewer's branches from the running pipeline: the keyframe worker and monitor end
 * first because both watch the webrtcbin, then every branch is unlinked before any element is shut
 * down or discarded.
 */
#include "engine/src/host/host_viewer.hpp"

namespace tandor::engine::host {

void remove_viewer_branch(GstElement* pipeline, HostViewer viewer) {
  if (viewer.keyframe_worker) viewer.keyframe_worker->stop();
  viewer.keyframe_worker.reset();
  viewer.monitor.reset();
  for (const auto& branch : viewer.branches) unlink_when_idle(branch);
  if (viewer.webrtcbin) gst_element_set_state(viewer.webrtcbin.get(), GST_STATE_NULL);
  for (auto& branch : viewer.branches) discard_viewer_branch(pipeline, viewer.webrtcbin.get(), std::move(branch));
  viewer.branches.clear();
  // A webrtcbin with another parent, or none, is left alone.
  if (viewer.webrtcbin && GST_OBJECT_PARENT(viewer.webrtcbin.get()) == GST_OBJECT(pipeline)) {
    gst_bin_remove(GST_BIN(pipeline), viewer.webrtcbin.get());
  }
}

}  // namespace tandor::engine::host
