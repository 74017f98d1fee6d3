/*
 * Builds and tears down the chain of elements that carries one medium from the shared tee to one
 * viewer's webrtcbin. add_viewer_branch takes both request pads, puts the elements into the
 * pipeline and links them from the queue to the webrtcbin, leaving the link to the tee for the
 * caller to make. Once both pads are held, a failure goes through discard_viewer_branch, which
 * therefore accepts a half-built branch. discard_viewer_branch doesn't wait for the tee, so a
 * branch with data flowing needs unlink_when_idle first.
 */
#include "engine/src/host/viewer_branch.hpp"

#include <chrono>
#include <future>

#include <fmt/format.h>
#include <gst/webrtc/webrtc.h>

#include "engine/src/media/gst_properties.hpp"
#include "engine/src/webrtc/peer_element.hpp"

namespace tandor::engine::host {
namespace {

constexpr auto kIdleUnlinkWait = std::chrono::seconds(1);

// An empty name becomes null, which lets GStreamer pick a unique one. The factory returns a
// floating reference; sinking it here gives the branch its own reference, independent of the one
// the pipeline takes later.
Result<GstPtr<GstElement>> make_branch_queue(const BranchRequest& request) {
  GstElement* queue = gst_element_factory_make("queue", request.queue_name.empty() ? nullptr : request.queue_name.c_str());
  if (queue == nullptr) return fail("queue missing");
  auto owned = adopt(GST_ELEMENT(gst_object_ref_sink(queue)));
  g_object_set(queue, "max-size-buffers", static_cast<guint>(request.max_size_buffers), nullptr);
  // A full queue drops its oldest buffers instead of blocking, so one slow viewer can't hold up
  // the tee and with it the other viewers.
  set_enum_by_text(G_OBJECT(queue), "leaky", "downstream");
  return owned;
}

// Must run on the webrtcbin's own sink pad, which is where the transceiver is found. A pad without
// one is left as it is. g_object_get hands out new references to the transceiver and the sender,
// hence the unrefs.
void prepare_transceiver(GstPad* sink_pad, bool is_video) {
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink_pad, "transceiver", &transceiver, nullptr);
  if (transceiver == nullptr) return;
  // The host only sends; the offer says so on both media lines.
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  if (is_video) {
    webrtc::enable_transceiver_nack(transceiver);
  } else {
    GstWebRTCRTPSender* sender = nullptr;
    g_object_get(transceiver, "sender", &sender, nullptr);
    if (sender != nullptr) {
      gst_webrtc_rtp_sender_set_priority(sender, GST_WEBRTC_PRIORITY_TYPE_HIGH);
      gst_object_unref(sender);
    }
  }
  gst_object_unref(transceiver);
}

// Measures both ends of the branch: buffers entering the queue and packets leaving the last
// element. The element list must not be empty; add_viewer_branch has pushed the queue by then.
void add_counting_probes(const ViewerBranch& branch, const std::shared_ptr<MediaProgressCounters>& counters) {
  if (auto queue_sink = adopt(gst_element_get_static_pad(branch.elements.front().get(), "sink"))) {
    install_stage_probe(queue_sink.get(), MediaStage::Parsed, counters);
  }
  if (auto last_src = adopt(gst_element_get_static_pad(branch.elements.back().get(), "src"))) {
    install_stage_probe(last_src.get(), MediaStage::Rtp, counters);
  }
}

// With queue, payloader and caps filter the loop makes two links and the last src pad then goes to
// the webrtcbin. With the queue alone the loop does nothing and the queue feeds the webrtcbin
// directly. The elements must already be in the pipeline, because GStreamer refuses links between
// elements without a common parent.
Status link_branch(const ViewerBranch& branch) {
  for (std::size_t i = 1; i < branch.elements.size(); ++i) {
    GstElement* upstream = branch.elements[i - 1].get();
    GstElement* downstream = branch.elements[i].get();
    if (!gst_element_link(upstream, downstream)) {
      return fail(fmt::format("could not link {} to {}", GST_ELEMENT_NAME(upstream), GST_ELEMENT_NAME(downstream)));
    }
  }
  auto last_src = adopt(gst_element_get_static_pad(branch.elements.back().get(), "src"));
  if (!last_src) return fail(fmt::format("{} has no src pad", GST_ELEMENT_NAME(branch.elements.back().get())));
  if (GST_PAD_LINK_FAILED(gst_pad_link(last_src.get(), branch.sink_pad.get()))) {
    return fail(fmt::format("could not link {} to the webrtcbin", GST_ELEMENT_NAME(branch.elements.back().get())));
  }
  return {};
}

using IdleSignal = std::shared_ptr<std::promise<void>>;

// Returning OK keeps the probe installed and the pad blocked until unlink_when_idle removes it.
// The exception from a second set_value is caught here because it must not unwind through
// GStreamer's C frames.
GstPadProbeReturn signal_idle(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto& idle = *static_cast<IdleSignal*>(data);
  try {
    idle->set_value();
  } catch (const std::future_error&) {
    // Later idle moments: the first one was enough.
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

Result<ViewerBranch> add_viewer_branch(const BranchRequest& request, std::vector<GstPtr<GstElement>> extra_elements) {
  auto queue = make_branch_queue(request);
  if (!queue) return fail(std::move(queue.error()));
  if (request.counters) connect_queue_overrun(queue->get(), request.counters);
  ViewerBranch branch;
  branch.elements.push_back(std::move(*queue));
  for (auto& element : extra_elements) branch.elements.push_back(std::move(element));

  branch.sink_pad = adopt(gst_element_request_pad_simple(request.webrtcbin, "sink_%u"));
  if (!branch.sink_pad) return fail("webrtcbin refused a sink pad");
  prepare_transceiver(branch.sink_pad.get(), request.is_video);

  branch.tee_pad = adopt(gst_element_request_pad_simple(request.tee, "src_%u"));
  if (!branch.tee_pad) {
    // Dropping the smart pointer only drops a reference; a request pad has to be handed back
    // explicitly. Nothing is in the pipeline yet, so this is all there is to undo.
    gst_element_release_request_pad(request.webrtcbin, branch.sink_pad.get());
    return fail("tee refused a source pad");
  }
  branch.tee = share(request.tee);
  if (request.counters) add_counting_probes(branch, request.counters);

  // If the second of three elements is refused, the first is already in the pipeline and the third
  // is not. discard_viewer_branch sorts that out by looking at each element's parent.
  for (auto& element : branch.elements) {
    if (!gst_bin_add(GST_BIN(request.pipeline), element.get())) {
      discard_viewer_branch(request.pipeline, request.webrtcbin, std::move(branch));
      return fail("Failed to add element");
    }
  }
  if (auto linked = link_branch(branch); !linked) {
    discard_viewer_branch(request.pipeline, request.webrtcbin, std::move(branch));
    return fail(std::move(linked.error()));
  }
  return branch;
}

void discard_viewer_branch(GstElement* pipeline, GstElement* webrtcbin, ViewerBranch branch) {
  // Stopping comes first, so that no element is still streaming when its pads are unlinked and
  // released, and none is in a running state when its last reference goes.
  for (auto& element : branch.elements) gst_element_set_state(element.get(), GST_STATE_NULL);
  if (!branch.elements.empty()) {
    if (auto last_src = adopt(gst_element_get_static_pad(branch.elements.back().get(), "src"))) {
      if (branch.sink_pad) gst_pad_unlink(last_src.get(), branch.sink_pad.get());
    }
  }
  if (branch.tee && branch.tee_pad) gst_element_release_request_pad(branch.tee.get(), branch.tee_pad.get());
  if (branch.sink_pad) gst_element_release_request_pad(webrtcbin, branch.sink_pad.get());
  for (auto& element : branch.elements) {
    // Elements that never reached the pipeline have no parent and are skipped.
    if (GST_OBJECT_PARENT(element.get()) == GST_OBJECT(pipeline)) gst_bin_remove(GST_BIN(pipeline), element.get());
  }
}

void unlink_when_idle(const ViewerBranch& branch) {
  if (branch.elements.empty() || !branch.tee_pad) return;
  auto queue_sink = adopt(gst_element_get_static_pad(branch.elements.front().get(), "sink"));
  if (!queue_sink) return;
  // An already unlinked pad ends the call here, so calling this twice does no harm.
  if (!gst_pad_is_linked(branch.tee_pad.get())) return;
  // The probe may still be running on a streaming thread when it is removed: it owns its share.
  auto idle = std::make_shared<std::promise<void>>();
  auto idle_now = idle->get_future();
  gulong probe = gst_pad_add_probe(branch.tee_pad.get(), GST_PAD_PROBE_TYPE_IDLE, signal_idle, new IdleSignal(idle),
                                   [](gpointer data) { delete static_cast<IdleSignal*>(data); });
  if (probe != 0) {
    // The result of the wait is not looked at: after one second the unlink goes ahead even if the
    // pad was never idle.
    idle_now.wait_for(kIdleUnlinkWait);
    // The unlink happens while the probe still blocks the pad. Removing the probe first would let
    // another buffer through to the queue.
    gst_pad_unlink(branch.tee_pad.get(), queue_sink.get());
    gst_pad_remove_probe(branch.tee_pad.get(), probe);
  } else {
    gst_pad_unlink(branch.tee_pad.get(), queue_sink.get());
  }
}

}  // namespace tandor::engine::host
