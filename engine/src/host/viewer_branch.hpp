#pragma once
// One medium of one viewer: a request pad on the shared tee, a leaky queue (and for video the
// payloader and caps filter), into a request pad of the viewer's webrtcbin. Branches come and go
// while the pipeline plays for everyone else.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media_diagnostics/stage_probes.hpp"

namespace tandor::engine::host {

struct ViewerBranch {
  std::vector<GstPtr<GstElement>> elements{};  // queue first, then the extra elements
  GstPtr<GstElement> tee{};
  GstPtr<GstPad> tee_pad{};
  GstPtr<GstPad> sink_pad{};
};

struct BranchRequest {
  GstElement* pipeline = nullptr;
  GstElement* tee = nullptr;
  GstElement* webrtcbin = nullptr;
  std::uint32_t max_size_buffers = 0;
  bool is_video = false;
  std::string queue_name{};  // carries the viewer's peer id, so a bus error names its viewer
  std::shared_ptr<MediaProgressCounters> counters{};  // only for video with diagnostics on
};

// Builds and links the branch up to the webrtcbin; the tee pad stays unlinked so that no data
// flows before the caller has brought every element to the pipeline's state.
Result<ViewerBranch> add_viewer_branch(const BranchRequest& request, std::vector<GstPtr<GstElement>> extra_elements);

// Undoes add_viewer_branch: elements to NULL, pads released, elements out of the pipeline.
void discard_viewer_branch(GstElement* pipeline, GstElement* webrtcbin, ViewerBranch branch);

// Unlinks the tee pad from the branch queue while no buffer passes it, waiting at most 1 s.
void unlink_when_idle(const ViewerBranch& branch);

}  // namespace tandor::engine::host
