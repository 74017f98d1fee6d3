/*
 * Builds the pads, pipelines and RTP streams that stand in for a live connection in the receive
 * tests. A global gtest environment initialises GStreamer before the first test runs. HeldSource
 * blocks its pad from a probe on the streaming thread and tells the test thread through a promise,
 * which wait_held() watches until release() takes the probe off.
 */
#include "engine/tests/viewer/receive/receive_test_support.hpp"

#include <gtest/gtest.h>

namespace tandor::engine::viewer::testing {

namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};

// Registered during static initialisation, which is before the tests are run; gtest owns the
// environment and deletes it.
const auto* const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace

GstPtr<GstPad> pad_with_caps(const char* caps) {
  GstPtr<GstPad> pad = adopt(GST_PAD(gst_object_ref_sink(gst_pad_new("src", GST_PAD_SRC))));
  // An inactive pad refuses events, so activation comes first. Stream-start must precede caps;
  // both are sticky and stay on the pad without a peer.
  gst_pad_set_active(pad.get(), TRUE);
  gst_pad_push_event(pad.get(), gst_event_new_stream_start("receive-test"));
  if (caps != nullptr) {
    GstCaps* parsed = gst_caps_from_string(caps);
    gst_pad_push_event(pad.get(), gst_event_new_caps(parsed));
    // The event holds its own reference to the caps.
    gst_caps_unref(parsed);
  }
  return pad;
}

GstPtr<GstElement> new_pipeline() { return adopt(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)))); }

std::size_t child_count(GstElement* bin) { return GST_BIN_NUMCHILDREN(GST_BIN(bin)); }

HeldSource::HeldSource(GstElement* pipeline, const std::string& description) : held_future_(held_.get_future()) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (bin == nullptr) {
    ADD_FAILURE() << "cannot parse " << description << ": " << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    // The pad stays null and the probe id 0, so release() has nothing to undo.
    return;
  }
  gst_bin_add(GST_BIN(pipeline), bin);
  pad_ = adopt(gst_element_get_static_pad(bin, "src"));
  probe_ = gst_pad_add_probe(pad_.get(), GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, hold, this, nullptr);
}

HeldSource::~HeldSource() { release(); }

GstPadProbeReturn HeldSource::hold(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<HeldSource*>(data);
  constexpr auto kData = GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST;
  // PASS lets events through while the probe stays; OK, returned for data below, keeps the pad
  // blocked.
  if ((GST_PAD_PROBE_INFO_TYPE(info) & kData) == 0) return GST_PAD_PROBE_PASS;
  // A promise can be set once; a second set_value() would throw.
  if (!self->signalled_) {
    self->signalled_ = true;
    self->held_.set_value();
  }
  return GST_PAD_PROBE_OK;
}

bool HeldSource::wait_held(std::chrono::milliseconds limit) {
  return held_future_.valid() && held_future_.wait_for(limit) == std::future_status::ready;
}

void HeldSource::release() {
  if (probe_ != 0 && pad_) gst_pad_remove_probe(pad_.get(), probe_);
  // Zeroing the id makes a repeated release(), such as the destructor's, do nothing.
  probe_ = 0;
}

GstMessage* wait_for_message(GstElement* pipeline, GstMessageType types, std::chrono::milliseconds limit) {
  GstPtr<GstBus> bus = adopt(gst_element_get_bus(pipeline));
  // Milliseconds become nanoseconds: 50 becomes 50 000 000. The caller owns the message and must
  // unref it.
  return gst_bus_timed_pop_filtered(bus.get(), static_cast<GstClockTime>(limit.count()) * GST_MSECOND, types);
}

std::string h264_rtp_description(int frames) {
  return "videotestsrc num-buffers=" + std::to_string(frames) +
         " ! video/x-raw,width=320,height=240,framerate=30/1 ! x264enc tune=zerolatency key-int-max=15"
         " ! rtph264pay config-interval=-1 ! capsfilter caps=\"application/x-rtp,media=video,encoding-name=H264,payload=96\"";
}

std::string opus_rtp_description(int buffers) {
  // 960 samples at 48 000 Hz are 20 ms, so 50 buffers last one second.
  return "audiotestsrc is-live=true num-buffers=" + std::to_string(buffers) +
         " samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! rtpopuspay"
         " ! capsfilter caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=111\"";
}

}  // namespace tandor::engine::viewer::testing
