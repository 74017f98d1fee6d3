// The start-up keyframe burst: who may still ask, and that stopping never waits out a burst.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "engine/src/host/startup_keyframes.hpp"

namespace tandor::engine::host {
namespace {

using namespace std::chrono_literals;

GstElement* sunk(const char* factory) { return GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make(factory, nullptr))); }

class StartupKeyframes : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    tee_ = sunk("tee");
    webrtcbin_ = sunk("webrtcbin");
    g_weak_ref_init(&state_.element, tee_);
    g_weak_ref_init(&state_.webrtcbin, webrtcbin_);
  }
  void TearDown() override {
    g_weak_ref_clear(&state_.element);
    g_weak_ref_clear(&state_.webrtcbin);
    if (tee_ != nullptr) gst_object_unref(tee_);
    gst_object_unref(webrtcbin_);
  }

  GstElement* tee_ = nullptr;
  GstElement* webrtcbin_ = nullptr;
  StartupKeyframeState state_;
};

TEST_F(StartupKeyframes, OnlyTheFirstRequestSkipsTheConnectionCheck) {
  // The peer connection of a fresh webrtcbin is "new", never connected.
  EXPECT_TRUE(request_startup_keyframe(state_));
  EXPECT_FALSE(state_.first_request_pending);
  EXPECT_FALSE(request_startup_keyframe(state_));
}

TEST_F(StartupKeyframes, AGoneTeeEndsTheRequestsWithoutTouchingAnything) {
  gst_object_unref(tee_);
  tee_ = nullptr;
  EXPECT_FALSE(request_startup_keyframe(state_));
  EXPECT_TRUE(state_.first_request_pending);
}

TEST_F(StartupKeyframes, StoppingDuringABurstEndsTheWorkerAtOnce) {
  auto worker = StartupKeyframeWorker::spawn(tee_, webrtcbin_, nullptr, {500ms, 500ms, 500ms});
  ASSERT_TRUE(worker);
  worker->commands()->push(KeyframeCommand::Start);
  std::this_thread::sleep_for(50ms);  // inside the first wait of the burst
  auto before = std::chrono::steady_clock::now();
  worker->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
}

}  // namespace
}  // namespace tandor::engine::host
