// Viewer branches on a running pipeline: built from the shared tee, then taken out one by one by
// the teardown worker while the remaining viewer's stream goes on.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/async/runtime.hpp"
#include "engine/src/host/teardown_worker.hpp"
#include "engine/src/host/viewer_names.hpp"
#include "engine/src/media/rtp_payload.hpp"

namespace tandor::engine::host {
namespace {

using namespace std::chrono_literals;

// gst_element_factory_make gives a floating reference. Sinking it makes it an owned one, which
// adopt then takes over, so the element stays valid even before a bin holds it. An empty name
// becomes nullptr, and GStreamer then makes up a unique name itself.
GstPtr<GstElement> element(const char* factory, const std::string& name = {}) {
  GstElement* made = gst_element_factory_make(factory, name.empty() ? nullptr : name.c_str());
  return adopt(GST_ELEMENT(gst_object_ref_sink(made)));
}

// Queues the removal first and waits for the drain only if that succeeded; a failed hand-over is
// returned as it is. The runtime and the worker are held by reference across both suspensions, so
// the caller has to keep them alive until the coroutine ends, which block_on in remove() does.
boost::asio::awaitable<Status> remove_and_drain(async::Runtime& runtime, HostViewer viewer, ViewerTeardownWorker& worker) {
  auto queued = co_await await_viewer_teardown(runtime, std::move(viewer), worker);
  if (!queued) co_return queued;
  co_return co_await wait_for_teardown_drain(runtime, worker, 0);
}

// Holds one encoding pipeline that ends in a shared tee, the runtime for the teardown coroutines,
// and the progress counters by peer. A test adds viewers with add_viewer, hands them by move to a
// removal, and then judges the result by element names and by whether the counters still rise.
class ViewerTeardown : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    // With allow-not-linked the tee accepts buffers while no branch hangs on it; otherwise the
    // source would stop with a not-linked error once the last viewer is gone. A key frame at least
    // every 30 frames, one second here, lets a branch that joins late start soon.
    pipeline_ = adopt(GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(
        "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 ! h264parse ! tee name=video allow-not-linked=true",
        &error))));
    // gst_parse_launch can set an error and still return a partly built pipeline, so the error is
    // checked rather than the pointer.
    ASSERT_EQ(error, nullptr) << error->message;
    tee_ = adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "video"));
    auto runtime = async::build_async_runtime(2);
    ASSERT_TRUE(runtime);
    runtime_.emplace(std::move(*runtime));
  }
  void TearDown() override {
    // Elements must be in the NULL state before their last reference goes, so the streaming
    // threads are stopped here, ahead of the members' destruction.
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  }

  // Builds a viewer in the order a running pipeline needs: elements into the bin, then their
  // states brought up to the pipeline's, and the tee linked last. Linked earlier, the tee could
  // push into an element that is not yet active, and the refused buffer would end the flow for
  // everyone.
  HostViewer add_viewer(const std::string& peer) {
    HostViewer viewer;
    viewer.peer = peer;
    viewer.webrtcbin = element("webrtcbin", viewer_element_name(peer, ViewerElement::PeerElement));
    EXPECT_TRUE(gst_bin_add(GST_BIN(pipeline_.get()), viewer.webrtcbin.get()));
    std::vector<GstPtr<GstElement>> extra;
    extra.push_back(std::move(*make_rtp_payloader(VideoCodec::H264)));
    auto caps = element("capsfilter");
    auto rtp_caps = make_rtp_video_caps(VideoCodec::H264, 30);
    g_object_set(caps.get(), "caps", rtp_caps.get(), nullptr);
    extra.push_back(std::move(caps));
    auto counters = new_media_progress_counters(true);
    BranchRequest request{pipeline_.get(), tee_.get(), viewer.webrtcbin.get(), 200, true,
                          viewer_element_name(peer, ViewerElement::VideoQueue), counters};
    auto branch = add_viewer_branch(request, std::move(extra));
    EXPECT_TRUE(branch) << (branch ? "" : branch.error().full());
    viewer.branches.push_back(std::move(*branch));
    EXPECT_TRUE(gst_element_sync_state_with_parent(viewer.webrtcbin.get()));
    for (auto& e : viewer.branches.front().elements) EXPECT_TRUE(gst_element_sync_state_with_parent(e.get()));
    // The first element of the branch is its entrance: its sink pad is what the tee pad gets
    // linked to.
    auto queue_sink = adopt(gst_element_get_static_pad(viewer.branches.front().elements.front().get(), "sink"));
    EXPECT_EQ(gst_pad_link(viewer.branches.front().tee_pad.get(), queue_sink.get()), GST_PAD_LINK_OK);
    // The counters are shared and kept here by peer, so they can still be read after the viewer
    // has been moved away and torn down.
    counters_[peer] = counters;
    return viewer;
  }

  // Streaming threads raise this count while the test thread reads it. Only peers that went
  // through add_viewer may be asked for, because operator[] would make an empty pointer for any
  // other.
  std::uint64_t parsed(const std::string& peer) {
    return counters_[peer]->stages[static_cast<std::size_t>(MediaStage::Parsed)].buffers.load();
  }

  // Compares with the count at the time of the call, so earlier buffers do not matter. It looks up
  // to 40 times, 50 ms apart: a live stream answers at the first rise, while a "no" costs the full
  // two seconds.
  bool grows(const std::string& peer) {
    auto before = parsed(peer);
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(50ms);
      if (parsed(peer) > before) return true;
    }
    return false;
  }

  // The lookup returns a new reference, which adopt releases again; without that the search itself
  // would keep a removed element alive.
  bool in_pipeline(const std::string& name) {
    auto found = adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), name.c_str()));
    return found != nullptr;
  }

  Status remove(HostViewer viewer, ViewerTeardownWorker& worker) {
    return runtime_->block_on(remove_and_drain(*runtime_, std::move(viewer), worker));
  }

  GstPtr<GstElement> pipeline_;
  GstPtr<GstElement> tee_;
  std::optional<async::Runtime> runtime_;
  std::map<std::string, std::shared_ptr<MediaProgressCounters>> counters_;
};

TEST_F(ViewerTeardown, DepartedViewersLeaveNothingBehindAndTheOthersKeepReceiving) {
  auto worker = spawn_viewer_teardown_worker(pipeline_.get());
  ASSERT_TRUE(worker);
  // One peer name is the beginning of the other, so a removal that matched names by prefix would
  // take "viewer-12" along with "viewer-1" and fail the checks below.
  auto first = add_viewer("1");
  auto second = add_viewer("12");
  ASSERT_NE(gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(grows("1"));
  ASSERT_TRUE(grows("12"));

  ASSERT_TRUE(remove(std::move(first), *worker));
  EXPECT_FALSE(in_pipeline("viewer-1"));
  EXPECT_FALSE(in_pipeline("viewer-1-video-queue"));
  EXPECT_TRUE(in_pipeline("viewer-12"));
  EXPECT_TRUE(grows("12"));
  // The pipeline is still playing here, so a count that stands still for two seconds means the
  // branch is really cut off and not just renamed or hidden.
  EXPECT_FALSE(grows("1"));

  ASSERT_TRUE(remove(std::move(second), *worker));
  EXPECT_FALSE(in_pipeline("viewer-12"));
  EXPECT_FALSE(in_pipeline("viewer-12-video-queue"));
  auto joined = runtime_->block_on(join_teardown_worker(*runtime_, *worker));
  EXPECT_TRUE(joined);
}

TEST_F(ViewerTeardown, AViewerWhoseBranchWasNeverLinkedIsStillRemovedWhole) {
  HostViewer viewer;
  viewer.peer = "3";
  viewer.webrtcbin = element("webrtcbin", "viewer-3");
  ASSERT_TRUE(gst_bin_add(GST_BIN(pipeline_.get()), viewer.webrtcbin.get()));
  // The tee pad is requested but never linked, and the extra list is empty, so the branch consists
  // of its queue alone. The removal is called directly, without worker or runtime, and has
  // finished when it returns.
  BranchRequest request{pipeline_.get(), tee_.get(), viewer.webrtcbin.get(), 10, false, "viewer-3-audio-queue", nullptr};
  auto branch = add_viewer_branch(request, {});
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->elements.size(), 1u);
  viewer.branches.push_back(std::move(*branch));
  remove_viewer_branch(pipeline_.get(), std::move(viewer));
  EXPECT_FALSE(in_pipeline("viewer-3"));
  EXPECT_FALSE(in_pipeline("viewer-3-audio-queue"));
  // The tee gave back its request pad.
  EXPECT_EQ(GST_ELEMENT(tee_.get())->numsrcpads, 0u);
}

TEST_F(ViewerTeardown, AfterTheWorkerEndedARemovalStillHappens) {
  auto worker = spawn_viewer_teardown_worker(pipeline_.get());
  ASSERT_TRUE(worker);
  // The worker's queue closed under it: the removal runs on a blocking task instead.
  worker->queue->close();
  // The pipeline was never set to playing in this test; the viewer is added and linked all the
  // same.
  auto viewer = add_viewer("4");
  auto removed = runtime_->block_on(await_viewer_teardown(*runtime_, std::move(viewer), *worker));
  EXPECT_TRUE(removed);
  EXPECT_FALSE(in_pipeline("viewer-4"));
  runtime_->block_on(join_teardown_worker(*runtime_, *worker));
}

}  // namespace
}  // namespace tandor::engine::host
