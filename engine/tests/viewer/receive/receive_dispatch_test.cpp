/*
 * Emits "pad-added" by hand and checks how the receive handlers treat a pad: the line on stderr,
 * the reported failure, the connection stage and the elements in the pipeline. The fixture shares
 * the worker state, the target slot and the failure channel with the handler, so a test arranges
 * them first, connects, emits, and then reads the result from the same objects.
 */
#include "engine/src/viewer/receive/receive_dispatch.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "engine/src/viewer/receive/receive_workers.hpp"
#include "engine/tests/support/media_log.hpp"
#include "engine/tests/viewer/receive/receive_test_support.hpp"

namespace tandor::engine::viewer {
namespace {

using testing::pad_with_caps;

// The handlers are driven the way webrtcbin drives them: "pad-added" on the element.
class PadAddedHandler : public ::testing::Test {
 protected:
  // The window record gets no native handle, so a build that targets this window is bound to fail.
  PadAddedHandler() {
    handles_.window_record = std::make_shared<ViewerWindowRecord>();
    handles_.stage_state = std::make_shared<ConnectionStageState>();
    handles_.overlay_state =
        overlay::new_overlay_state(false, 0, true, handles_.stage_state, system_clock().monotonic_now());
    handles_.redraw_worker = std::make_shared<OverlayRedrawSlot>();
    start_connection_tracker(handles_.tracker());
    // "pad-added" belongs to GstElement itself, so a plain identity can emit it without any WebRTC
    // session.
    webrtcbin_ = adopt(GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("identity", nullptr))));
  }

  // Not part of the constructor, because the context takes the slot as it is at this moment and a
  // test may want to replace `slot_` first.
  void connect_watch() {
    WatchPadAddedContext context{.pipeline = pipeline_.get(),
                                 .workers = workers_,
                                 .playout_sync = new_playout_sync(pipeline_.get()),
                                 .video_target = slot_,
                                 .failures = failures_.sender,
                                 .window = handles_,
                                 .overlay_state = handles_.overlay_state};
    connect_watch_pad_added(webrtcbin_.get(), std::move(context));
  }

  // What the handler wrote on stderr for this pad.
  std::string emit(const char* caps) {
    auto pad = pad_with_caps(caps);
    ::testing::internal::CaptureStderr();
    // Signal handlers run inside this call, on this thread, so what they write there is captured
    // before the next line collects it.
    g_signal_emit_by_name(webrtcbin_.get(), "pad-added", pad.get());
    return ::testing::internal::GetCapturedStderr();
  }

  ConnectionStage stage() {
    std::lock_guard lock(handles_.stage_state->mutex);
    return handles_.stage_state->stage;
  }

  PlaybackWindowHandles handles_;
  GstPtr<GstElement> pipeline_ = testing::new_pipeline();
  GstPtr<GstElement> webrtcbin_;
  std::shared_ptr<ReceiveWorkerState> workers_ = new_receive_worker_state();
  // The folder does not exist, and the tests that keep this target expect no file chain to be
  // built from it.
  std::shared_ptr<VideoTargetSlot> slot_ = new_video_target_slot(FileTarget{"/nonexistent/never-written.mkv", std::nullopt});
  async::UnboundedChannel<webrtc::PipelineFailure> failures_ = async::make_unbounded<webrtc::PipelineFailure>();
};

TEST_F(PadAddedHandler, IgnoredPadsGetTheLineAndNothingElse) {
  connect_watch();
  // Kept in a local for the whole test, so audio stays claimed while the OPUS pads arrive.
  auto audio = claim_receive_kind(workers_, ReceiveKind::Audio);  // a first OPUS branch being built
  struct Case {
    const char* caps;
    // The name is quoted as the caps spell it, so 'opus' stays in lower case, and caps without a
    // name give empty quotes.
    const char* line;
  } cases[] = {
      {"application/x-rtp,encoding-name=(string)OPUS", "[watch] ignoring duplicate or unexpected stream 'OPUS'\n"},
      {"application/x-rtp,encoding-name=(string)opus", "[watch] ignoring duplicate or unexpected stream 'opus'\n"},
      {"application/x-rtp,encoding-name=(string)VP8", "[watch] ignoring duplicate or unexpected stream 'VP8'\n"},
      {"application/x-rtp", "[watch] ignoring duplicate or unexpected stream ''\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps);
    EXPECT_EQ(emit(c.caps), c.line);
  }
  // An ignored pad is not a failure of the pipeline, so nothing may arrive on the channel.
  EXPECT_FALSE(failures_.receiver.try_recv());
  EXPECT_EQ(stage(), ConnectionStage::ExchangingStreamDetails);  // from "pad-added" alone
  EXPECT_EQ(testing::child_count(pipeline_.get()), 0u);
}

TEST_F(PadAddedHandler, APadAfterTheJoinBuildsNothing) {
  connect_watch();
  // No worker was started, so there is nothing to wait for. From here on even an H264 pad, which
  // would otherwise be built, is turned away.
  EXPECT_FALSE(join_receive_workers(*workers_));
  EXPECT_EQ(emit("application/x-rtp,encoding-name=(string)H264"),
            "[watch] ignoring duplicate or unexpected stream 'H264'\n");
  std::lock_guard lock(slot_->mutex);
  // The target is still in its slot, so the pad was refused before the handler took it.
  EXPECT_TRUE(slot_->target.has_value());
}

// Follows one failure to three places: stderr, the failure channel, whose text is worded a little
// differently, and the stage. A second pad then shows what state the failed build leaves behind.
TEST_F(PadAddedHandler, AFailedBuildIsReportedAndReleased) {
  slot_ = new_video_target_slot(handles_);  // the window has no native handle
  connect_watch();
  EXPECT_EQ(emit("application/x-rtp,encoding-name=(string)H264"),
            "[watch] could not build H264 branch: playback window is unavailable\n");
  auto failure = failures_.receiver.try_recv();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->path, "");
  EXPECT_EQ(failure->text, "could not build H264 receive branch: playback window is unavailable");
  EXPECT_EQ(stage(), ConnectionStage::FailedPlayback);
  EXPECT_EQ(testing::child_count(pipeline_.get()), 0u);
  // The kind is free again, but the target went with the failed build: a later pad is
  // committed empty without a word.
  EXPECT_EQ(emit("application/x-rtp,encoding-name=(string)H265"), "");
  EXPECT_FALSE(failures_.receiver.try_recv());
  // The second pad's empty commit took the video kind for good, so a further claim gets nothing.
  EXPECT_FALSE(claim_receive_kind(workers_, ReceiveKind::Video));
}

// Drops the fixture's reference to the pipeline, which the handler must not keep alive. A VP8 pad
// would normally produce the ignoring line, so silence shows that the handler gave up before
// judging the pad.
TEST_F(PadAddedHandler, NothingOnceThePipelineIsGone) {
  connect_watch();
  pipeline_.reset();
  EXPECT_EQ(emit("application/x-rtp,encoding-name=(string)VP8"), "");
}

// The loopback handler takes a smaller context, with no failure channel or window, and its line
// has another prefix and leaves out the encoding name.
TEST_F(PadAddedHandler, LoopbackIgnoresWithoutTheName) {
  connect_loopback_pad_added(webrtcbin_.get(), {.pipeline = pipeline_.get(),
                                                .workers = workers_,
                                                .playout_sync = new_playout_sync(pipeline_.get()),
                                                .video_target = slot_});
  EXPECT_EQ(emit("application/x-rtp,encoding-name=(string)VP8"), "[webrtc] ignoring duplicate or unexpected stream\n");
}

}  // namespace
}  // namespace tandor::engine::viewer
