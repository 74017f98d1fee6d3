// The host's small rules: keyframe spacing, GOP figures, status lines and viewer element names.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "engine/src/host/host_session.hpp"
#include "engine/src/host/host_status.hpp"
#include "engine/src/host/keyframe_requests.hpp"
#include "engine/src/host/viewer_names.hpp"

namespace tandor::engine::host {
namespace {

using namespace std::chrono_literals;
using Clock = KeyframeLimiter::Clock;

TEST(KeyframeLimiter, AdmitsOneRequestPer200Milliseconds) {
  constexpr auto kNew = KeyframeAsker::NewViewer;
  struct Case {
    std::vector<std::chrono::nanoseconds> offsets;
    std::vector<bool> admitted;
    std::vector<KeyframeAsker> askers{};  // the stream's own requests where none is given
  };
  const std::vector<Case> cases = {
      {{0ms, 150ms}, {true, false}},
      {{0ms, 250ms}, {true, true}},
      {{0ms, 199'999'999ns}, {true, false}},
      {{0ms, 200ms}, {true, true}},
      {{0ms, 100ms, 210ms}, {true, false, true}},  // a dropped request does not count as the last one
      {{500ms, 0ms}, {true, false}},               // a clock reading earlier than the last request
      // A new viewer is never held back, and its request counts as the last one.
      {{0ms, 50ms, 220ms}, {true, true, false}, {KeyframeAsker::Stream, kNew, KeyframeAsker::Stream}},
      {{0ms, 10ms}, {true, true}, {kNew, kNew}},
  };
  const auto base = Clock::now();
  for (const auto& c : cases) {
    KeyframeLimiter limiter;
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      KeyframeAsker asker = c.askers.empty() ? KeyframeAsker::Stream : c.askers[i];
      EXPECT_EQ(limiter.admit(base + c.offsets[i], asker), c.admitted[i]) << "request " << i;
    }
  }
}

TEST(KeyframeLimiter, ARefusedRequestDoesNotHoldBackTheNext) {
  gst_init(nullptr, nullptr);
  KeyframeLimiter limiter;
  const auto base = Clock::now();
  // An element on its own has no upstream peer, so it refuses the event.
  GstElement* lonely = gst_element_factory_make("identity", nullptr);
  gst_object_ref_sink(lonely);
  EXPECT_FALSE(request_keyframe_with(limiter, lonely, base));
  EXPECT_TRUE(limiter.admit(base + 10ms));
  // A refusal only clears its own request, not a later one.
  limiter.refused(base);
  EXPECT_FALSE(limiter.admit(base + 20ms));
  gst_object_unref(lonely);
}

TEST(HostGop, ActiveGopIsTwiceTheFrameRateUpTo120) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {0, 2}, {1, 2}, {30, 60}, {59, 118}, {60, 120}, {90, 120}, {120, 120}, {4294967295u, 120}};
  for (auto [fps, gop] : cases) EXPECT_EQ(active_gop_for(fps), gop) << fps;
}

TEST(HostGop, MeasuredGopFollowsTheCaptureRate) {
  struct Case {
    std::uint64_t frames;
    std::chrono::milliseconds elapsed;
    std::uint32_t fps;
    std::uint32_t gop;
  };
  const std::vector<Case> cases = {
      {12, 2000ms, 30, 12},   // a window that barely redraws: rate 6
      {120, 2000ms, 60, 120},
      {600, 2000ms, 60, 120},  // capped at the configured fps
      {1, 2000ms, 60, 2},      // 0.5 rounds away from zero to 1
      {1, 10000ms, 60, 2},     // a rate that rounds to 0 counts as 1
      {61, 2000ms, 0, 2},      // fps 0 caps at 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(measured_gop_for(c.frames, c.elapsed, c.fps), c.gop) << c.frames << " in " << c.elapsed.count();
  }
}

TEST(HostIdleRedraw, OnlyACaptureThatDeliveredAndThenWentSilentIsRedrawn) {
  struct Case {
    std::uint64_t since_start_ms;
    std::uint64_t last_frame_ms;
    bool stalled;
  } cases[] = {
      {5000, 0, false},     // no frame yet: the pipeline is still starting
      {5000, 4950, false},  // frames flowing
      {5000, 4901, false},  // 99 ms of silence
      {5000, 4900, true},   // 100 ms
      {5000, 1000, true},
      {900, 1000, false},   // a frame stamped after the clock was read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_stalled(c.since_start_ms, c.last_frame_ms), c.stalled) << c.since_start_ms << " " << c.last_frame_ms;
  }
}

TEST(ViewerNames, ABusErrorIsAViewersAGoneViewersOrTheShares) {
  const std::vector<std::string> present{"7", "12"};
  const std::vector<std::string> departed{"3", "1"};
  using Kind = BusErrorOwner::Kind;
  struct Case {
    const char* path;
    Kind kind;
    const char* peer;
  } cases[] = {
      {"/GstPipeline:pipeline0/GstWebRTCBin:viewer-7/GstTransportSendBin:transportsendbin0", Kind::Viewer, "7"},
      {"/GstPipeline:pipeline0/GstQueue:viewer-12-video-queue", Kind::Viewer, "12"},
      // Late: the viewer was removed while its elements were still posting.
      {"/GstPipeline:pipeline0/GstWebRTCBin:viewer-3/GstDtlsSrtpEnc:dtlssrtpenc0", Kind::Departed, "3"},
      {"/GstPipeline:pipeline0/GstRtpH264Pay:viewer-1-payloader", Kind::Departed, "1"},
      {"/GstPipeline:pipeline0/GstBin:bin0/GstX264Enc:stream-encoder", Kind::Share, ""},
      {"/GstPipeline:pipeline0/GstWebRTCBin:viewer-30", Kind::Share, ""},  // never a viewer here
      {"", Kind::Share, ""},
  };
  for (const auto& c : cases) {
    auto owner = bus_error_owner(c.path, present, departed);
    EXPECT_EQ(owner.kind, c.kind) << c.path;
    EXPECT_EQ(owner.peer, c.peer) << c.path;
  }
}

TEST(HostStatus, LinesCarryTheViewerAndNullsForWhatTheRelayDidNotGive) {
  EXPECT_EQ(host_status_line({"joined", "p7", viewer_label("p7", std::nullopt), std::nullopt, std::nullopt}),
            R"([host-status] {"event":"joined","peer":"p7","label":"viewer p7","id":null,"avatar_url":null})");
  EXPECT_EQ(host_status_line({"joined", "p8", "Zoë \"Z\"", std::string("123"), std::string("https://cdn/a.png")}),
            "[host-status] {\"event\":\"joined\",\"peer\":\"p8\",\"label\":\"Zoë \\\"Z\\\"\",\"id\":\"123\","
            "\"avatar_url\":\"https://cdn/a.png\"}");
}

TEST(HostStatus, NamesFromTheRelayCannotBreakALine) {
  std::string label = viewer_label("p1", std::string("Eve\n[host-status] {\"event\":\"left\"}\r\x1b[2J"));
  EXPECT_EQ(label.find_first_of("\r\n\x1b"), std::string::npos);
  EXPECT_EQ(host_status_line({"left", "p1", label, std::nullopt, std::nullopt}).find('\n'), std::string::npos);
}

TEST(ViewerNames, ABusPathBelongsOnlyToTheViewerItNames) {
  struct Case {
    std::string_view path;
    std::string_view peer;
    bool belongs;
  };
  const std::vector<Case> cases = {
      {"/GstPipeline:pipeline0/GstWebRTCBin:viewer-7/GstRtpBin:rtpbin", "7", true},
      {"/GstPipeline:pipeline0/GstWebRTCBin:viewer-7", "7", true},
      {"/GstPipeline:pipeline0/GstQueue:viewer-7-video-queue", "7", true},
      {"/GstPipeline:pipeline0/GstRtpH264Pay:viewer-7-payloader", "7", true},
      {"/GstPipeline:pipeline0/GstCapsFilter:viewer-7-rtp-caps", "7", true},
      {"/GstPipeline:pipeline0/GstQueue:viewer-7-audio-queue", "7", true},
      {"/GstPipeline:pipeline0/GstWebRTCBin:viewer-71/GstRtpBin:rtpbin", "7", false},
      {"/GstPipeline:pipeline0/GstQueue:viewer-71-video-queue", "7", false},
      {"/GstPipeline:pipeline0/GstBin:bin0/GstX264Enc:stream-encoder", "7", false},
      {"/GstPipeline:pipeline0/GstTee:tee0", "7", false},
      {"", "7", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_belongs_to_viewer(c.path, c.peer), c.belongs) << c.path;
}

}  // namespace
}  // namespace tandor::engine::host
