#include "bench/latency/plain_chain.hpp"

#include <fmt/format.h>

namespace tandor::bench {

// The queue before the decoder stands for the process boundary of the hosted path: without it,
// encoding and decoding would share one thread and halve the frame rate.
std::string plain_chain_description(const std::string& display, x11::WindowId window, std::uint32_t kbps) {
  return fmt::format(
      "ximagesrc display-name={} xid={} use-damage=false show-pointer=false ! video/x-raw,framerate=60/1 ! "
      "queue max-size-buffers=3 leaky=downstream ! videoconvert ! videoscale ! video/x-raw,format=I420 ! "
      "x264enc tune=zerolatency speed-preset=superfast key-int-max=120 bitrate={} ! h264parse ! queue ! "
      "avdec_h264 discard-corrupted-frames=true ! videoconvert ! video/x-raw,format=GRAY8 ! "
      "fakesink name=frames sync=false",
      display, window, kbps);
}

PlainChain::PlainChain(const std::string& description, LatencyLog& log) {
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* parsed = gst_parse_launch(description.c_str(), &error);
  if (parsed == nullptr || error != nullptr) {
    failure_ = error != nullptr ? error->message : "the pipeline did not build";
    g_clear_error(&error);
    if (parsed != nullptr) gst_object_unref(gst_object_ref_sink(parsed));
    return;
  }
  pipeline_ = GST_ELEMENT(gst_object_ref_sink(parsed));
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "frames");
  watch_sink(sink, log);
  gst_object_unref(sink);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    failure_ = "the pipeline did not start";
  }
}

PlainChain::~PlainChain() {
  if (pipeline_ == nullptr) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
}

std::string PlainChain::failure() {
  if (!failure_.empty() || pipeline_ == nullptr) return failure_;
  GstBus* bus = gst_element_get_bus(pipeline_);
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (message == nullptr) return {};
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  failure_ = error != nullptr ? error->message : "the pipeline failed";
  g_clear_error(&error);
  gst_message_unref(message);
  return failure_;
}

}  // namespace tandor::bench
