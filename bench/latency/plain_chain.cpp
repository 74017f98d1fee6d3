/*
 * Runs capture, encoding and decoding as a single GStreamer pipeline and feeds the decoded
 * pictures to a latency log. The pipeline text is built first; the constructor parses it, finds
 * the encoder and the sink by name, sets both up and only then starts playing. Failures to build
 * or start are kept at once, while later ones wait on the bus until failure() asks for them.
 */
#include "bench/latency/plain_chain.hpp"

#include "engine/src/capture/capture_chain.hpp"
#include "engine/src/capture/window_source.hpp"

namespace tandor::bench {
namespace {

constexpr std::uint32_t kPlainFps = 60;
// As the host sets it after configuring: at most two seconds between key frames.
constexpr std::int32_t kPlainGop = 120;

}  // namespace

// The queue before the decoder stands for the process boundary of the hosted path: without it,
// encoding and decoding would share one thread and halve the frame rate.
std::string plain_chain_description(x11::WindowId window, int width, int height, std::uint32_t kbps) {
  engine::CaptureSettings settings{.encoder = "x264enc",
                                   .window = static_cast<std::int64_t>(window),
                                   .bitrate = kbps,
                                   .fps = kPlainFps,
                                   .codec = engine::VideoCodec::H264};
  engine::capture::CaptureSource source{.window = window, .width = width, .height = height};
  // With sync=false the sink does not hold a picture until its timestamp is due, which would block
  // the streaming thread and delay the pictures behind it.
  return engine::capture::capture_description_for(settings, source) + std::string(
         " ! queue name=decoder-queue ! avdec_h264 name=decoder discard-corrupted-frames=true ! ") +
         kDecodedCaps + " ! fakesink name=frames sync=false";
}

PlainChain::PlainChain(const std::string& description, LatencyLog& log) {
  gst_init(nullptr, nullptr);
  engine::capture::register_window_source();
  GError* error = nullptr;
  GstElement* parsed = gst_parse_launch(description.c_str(), &error);
  // The parser can return a pipeline and an error together; that counts as a failure too, and the
  // partial pipeline is released. pipeline_ then stays null, which the destructor and failure()
  // both check.
  if (parsed == nullptr || error != nullptr) {
    failure_ = error != nullptr ? error->message : "the pipeline did not build";
    g_clear_error(&error);
    if (parsed != nullptr) gst_object_unref(gst_object_ref_sink(parsed));
    return;
  }
  // Takes ownership of the floating reference; the destructor gives it back.
  pipeline_ = GST_ELEMENT(gst_object_ref_sink(parsed));
  if (GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline_), "stream-encoder")) {
    engine::capture::configure_video_encoder(encoder, "x264enc", true, kPlainFps);
    engine::capture::set_gop_size(encoder, kPlainGop);
    gst_object_unref(encoder);
  }
  // The description must name an element "frames". The probe goes on before playback starts, so
  // the first picture is counted.
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "frames");
  watch_sink(sink, log);
  gst_object_unref(sink);
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    failure_ = "the pipeline did not start";
  }
}

PlainChain::~PlainChain() {
  if (pipeline_ == nullptr) return;
  // An element has to be in the NULL state before its last reference goes.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
}

std::string PlainChain::failure() {
  if (!failure_.empty() || pipeline_ == nullptr) return failure_;
  GstBus* bus = gst_element_get_bus(pipeline_);
  // Does not wait, and discards messages of other kinds queued ahead of the error. Popping removes
  // the error from the bus, so its text is kept for later calls.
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
