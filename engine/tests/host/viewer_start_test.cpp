// How a new viewer's stream starts: its branch passes nothing before its connection is up and
// then waits for a key frame, and the key frame asked for it is not held by the encoder.
#include <gst/gst.h>
#include <gst/video/video-event.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/host/key_unit_waiver.hpp"
#include "engine/src/host/keyframe_gate.hpp"
#include "engine/tests/support/key_frames.hpp"

namespace tandor::engine::host {
namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
const auto* const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

GstFlowReturn note_buffer(GstPad* pad, GstObject*, GstBuffer* buffer) {
  auto& seen = *static_cast<std::string*>(gst_pad_get_element_private(pad));
  seen += GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? 'd' : 'k';
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

// Plays `script` through a gated pad: 'k' a key frame, 'd' a delta frame, 'A' the connection
// coming up. Gives what passed, 'k' and 'd' alike.
std::string through_gate(const std::string& script) {
  std::string seen;
  GstPad* src = gst_pad_new("src", GST_PAD_SRC);
  GstPad* sink = gst_pad_new("sink", GST_PAD_SINK);
  gst_pad_set_element_private(sink, &seen);
  gst_pad_set_chain_function(sink, note_buffer);
  gst_pad_link(src, sink);
  gst_pad_set_active(sink, TRUE);
  gst_pad_set_active(src, TRUE);
  gst_pad_push_event(src, gst_event_new_stream_start("gated"));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_pad_push_event(src, gst_event_new_segment(&segment));
  auto gate = std::make_shared<KeyframeGate>();
  install_keyframe_gate(sink, gate);
  for (char step : script) {
    if (step == 'A') {
      gate->arm();
      continue;
    }
    GstBuffer* buffer = gst_buffer_new();
    if (step == 'd') GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    EXPECT_EQ(gst_pad_push(src, buffer), GST_FLOW_OK);
  }
  gst_pad_set_active(src, FALSE);
  gst_pad_set_active(sink, FALSE);
  gst_object_unref(src);
  gst_object_unref(sink);
  return seen;
}

TEST(KeyframeGate, PassesNothingBeforeTheConnectionAndThenStartsAtAKeyFrame) {
  struct Case {
    std::string script;
    std::string passed;
  };
  const std::vector<Case> cases{
      {"kdkd", ""},             // not connected yet
      {"kdAddkdkd", "kdkd"},    // the deltas before the first key frame would not decode
      {"Akdd", "kdd"},
      {"AkdAdd", "kddd"},       // once open, it stays open
  };
  for (const auto& c : cases) EXPECT_EQ(through_gate(c.script), c.passed) << c.script;
}

// An encoder that honours forced key frames at most once a second; forced requests arrive with
// the frames numbered in `at`, and the waiver is used before those in `waived`.
struct Requests {
  std::vector<int> at;
  std::vector<int> waived;
  KeyUnitWaiver* waiver = nullptr;
  GstPad* encoder_src = nullptr;
  int frame = 0;
};

GstPadProbeReturn make_requests(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto& r = *static_cast<Requests*>(data);
  int frame = r.frame++;
  if (std::find(r.waived.begin(), r.waived.end(), frame) != r.waived.end()) r.waiver->waive_once();
  if (std::find(r.at.begin(), r.at.end(), frame) != r.at.end()) {
    gst_pad_send_event(r.encoder_src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }
  return GST_PAD_PROBE_OK;
}

struct Encoded {
  std::vector<int> key_frames;  // the numbers of the frames that came out as key frames
  guint64 interval_after = 0;
};

Encoded encode_with_requests(std::vector<int> at, std::vector<int> waived) {
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc num-buffers=100 ! video/x-raw,width=160,height=120,framerate=30/1 ! "
      "x264enc name=encoder tune=zerolatency speed-preset=ultrafast key-int-max=300 "
      "min-force-key-unit-interval=1000000000 ! fakesink name=out sync=false",
      nullptr);
  EXPECT_NE(pipeline, nullptr);
  if (pipeline == nullptr) return {};
  auto encoder = adopt(gst_bin_get_by_name(GST_BIN(pipeline), "encoder"));
  KeyUnitWaiver waiver(encoder.get());
  auto encoder_src = adopt(gst_element_get_static_pad(encoder.get(), "src"));
  Requests requests{std::move(at), std::move(waived), &waiver, encoder_src.get()};
  auto encoder_sink = adopt(gst_element_get_static_pad(encoder.get(), "sink"));
  gst_pad_add_probe(encoder_sink.get(), GST_PAD_PROBE_TYPE_BUFFER, make_requests, &requests, nullptr);
  auto out = adopt(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
  auto out_sink = adopt(gst_element_get_static_pad(out.get(), "sink"));

  Encoded encoded;
  encoded.key_frames = testing::key_frames_of_run(pipeline, out_sink.get());
  g_object_get(encoder.get(), "min-force-key-unit-interval", &encoded.interval_after, nullptr);
  gst_object_unref(pipeline);
  return encoded;
}

TEST(KeyUnitWaiver, ANewViewersKeyFrameComesAtOnceAndTheIntervalHoldsAgainAfterIt) {
  // 30 frames a second: the interval is 30 frames. Frame 0 is a key frame of the encoder's own.
  struct Case {
    std::vector<int> requests;
    std::vector<int> waived;
    std::vector<int> key_frames;
  };
  const std::vector<Case> cases{
      {{40, 50, 55}, {}, {0, 40, 70}},        // 50 waits out the second after 40; 55 joins it
      {{40, 50, 55}, {50}, {0, 40, 50, 80}},  // 50 at once; 55 waits a second after 50
  };
  for (const auto& c : cases) {
    auto encoded = encode_with_requests(c.requests, c.waived);
    EXPECT_EQ(encoded.key_frames, c.key_frames) << "waived " << c.waived.size();
    EXPECT_EQ(encoded.interval_after, 1000000000u);
  }
}

}  // namespace
}  // namespace tandor::engine::host
